/*
 * Runs the check command. It fetches the release manifest from the feed and compares it with the
 * recorded installed version, whether the game executable exists and the launcher's own version.
 * The result is rendered as JSON. The manifest is cached only after a successful fetch, so a
 * failed check leaves the previous cache in place.
 */
#include "main/commands/check.h"

#include <utility>

#include "install/paths.h"
#include "install/state.h"
#include "main/commands/cached_manifest.h"
#include "config/app_context.h"
#include "platform/fs/file_io.h"
#include "platform/json/json_write.h"
#include "release/feed.h"
#include "release/version.h"

namespace qn {

CheckResult check_result(const Manifest& manifest, const std::optional<std::string>& installed, bool game_present,
                         const std::string& own_version) {
  const Artifact* artifact = platform_build(manifest);
  CheckResult result;
  result.latest_version = manifest.version;
  result.published_at = manifest.published_at;
  if (artifact != nullptr) result.download_size = artifact->size;
  result.game_available = artifact != nullptr;
  // With no build for this platform there is nothing to install, so no update is offered even when
  // the version is newer.
  if (artifact == nullptr) {
    result.update_available = false;
  } else if (!game_present || !installed) {
    result.update_available = true;
  } else {
    // The tests show that 1.2 against 1.2.0, and 1.2.0-rc1 against 1.2.0, both yield false here,
    // so there is no downgrade.
    result.update_available = is_newer(manifest.version, *installed);
  }
  if (manifest.launcher && is_newer(manifest.launcher->version, own_version)) {
    result.launcher_update = manifest.launcher->version;
  }
  return result;
}

std::string check_result_json(const CheckResult& result) {
  std::string out = "{\"latestVersion\":" + json_quote(result.latest_version);
  out += ",\"publishedAt\":" + json_quote_or_null(result.published_at);
  out += ",\"downloadSize\":" + json_number_or_null(result.download_size);
  out += ",\"gameAvailable\":" + std::string(json_bool(result.game_available));
  out += ",\"updateAvailable\":" + std::string(json_bool(result.update_available));
  out += ",\"launcherUpdate\":" + json_quote_or_null(result.launcher_update) + "}";
  return out;
}

Result<std::string> check_command(const CommandContext& context, const CommandArgs&) {
  Result<Manifest> manifest = fetch_manifest(context.app.client);
  if (!manifest) return fail(manifest.error());
  const CheckResult result =
      check_result(*manifest, load_state().installed_version, path_exists(game_exe()), launcher_version());
  // This runs after the result is computed, because the move leaves *manifest unusable for
  // anything below.
  store_manifest(context.app, std::move(*manifest));
  return check_result_json(result);
}

}  // namespace qn
