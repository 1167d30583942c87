#pragma once
// The status command: what the page draws its state from.
#include <optional>
#include <string>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"

namespace qn {

/// The Steam integration's state; this build has none.
struct SteamStatus {
  bool available = false;
  bool added = false;
};

/// The answer of `status`.
struct LauncherStatus {
  std::string launcher_version;
  std::string platform;
  std::optional<std::string> installed_version;
  bool game_installed = false;
  bool game_running = false;
  std::string data_dir;  // valid UTF-8
  std::string site_url;
  std::string install_kind;
  bool steam_deck = false;
  bool autoplay = false;
  SteamStatus steam;
};

/// `status` as compact JSON with its keys in their fixed order.
std::string launcher_status_json(const LauncherStatus& status);

/// Gathers the status anew: state.json, the game's executable, the flags, the environment.
LauncherStatus current_status(const App& app);

/// The `status` command: answers `LauncherStatus`; never fails.
Result<std::string> status_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
