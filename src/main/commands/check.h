#pragma once
// The check command: asks the release feed for the current release and caches it for install.
#include <cstdint>
#include <optional>
#include <string>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"
#include "release/manifest.h"

namespace qn {

/// The answer of `check`.
struct CheckResult {
  std::string latest_version;
  std::optional<std::string> published_at;
  std::optional<std::uint64_t> download_size;
  bool game_available = false;
  bool update_available = false;
  std::optional<std::string> launcher_update;
};

/// What `manifest` means for this installation: `installed` is the recorded version, `game_present`
/// whether the game's executable exists, `own_version` the launcher's own version.
CheckResult check_result(const Manifest& manifest, const std::optional<std::string>& installed, bool game_present,
                         const std::string& own_version);

/// `CheckResult` as compact JSON with its keys in their fixed order.
std::string check_result_json(const CheckResult& result);

/// The `check` command: fetches the release, answers `CheckResult` and, on success only,
/// replaces the cached manifest; fails with the feed's message.
Result<std::string> check_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
