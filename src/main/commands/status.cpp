/*
 * Builds the answer of the page's status command. current_status gathers each field anew from the
 * saved install state, the game's executable, the App's flags and the environment.
 * launcher_status_json then writes it out by hand as compact JSON in a fixed key order.
 * status_command only chains the two and has no failing path of its own.
 */
#include "main/commands/status.h"

#include "install/paths.h"
#include "install/state.h"
#include "config/app_context.h"
#include "main/steam_deck.h"
#include "platform/fs/file_io.h"
#include "platform/json/json_write.h"
#include "platform/text/utf8.h"
#include "release/feed.h"
#include "release/version.h"

namespace qn {

std::string launcher_status_json(const LauncherStatus& status) {
  // Every text field goes through json_quote, so quotes and control characters in outside text (a
  // version, the data folder) are escaped; booleans are written bare as true or false.
  std::string out = "{\"launcherVersion\":" + json_quote(status.launcher_version);
  out += ",\"platform\":" + json_quote(status.platform);
  out += ",\"installedVersion\":" + json_quote_or_null(status.installed_version);
  out += ",\"gameInstalled\":" + std::string(json_bool(status.game_installed));
  out += ",\"gameRunning\":" + std::string(json_bool(status.game_running));
  out += ",\"dataDir\":" + json_quote(status.data_dir);
  out += ",\"siteUrl\":" + json_quote(status.site_url);
  out += ",\"installKind\":" + json_quote(status.install_kind);
  out += ",\"steamDeck\":" + std::string(json_bool(status.steam_deck));
  out += ",\"autoplay\":" + std::string(json_bool(status.autoplay));
  out += ",\"steam\":{\"available\":" + std::string(json_bool(status.steam.available));
  // The steam object is nested, so this line closes both it and the outer object with "}}".
  out += ",\"added\":" + std::string(json_bool(status.steam.added)) + "}}";
  return out;
}

LauncherStatus current_status(const App& app) {
  LauncherStatus status;
  status.launcher_version = launcher_version();
  status.platform = std::string(kPlatformKey);
  // A state without an installed version leaves the optional empty, which json_quote_or_null
  // writes as null.
  status.installed_version = load_state().installed_version;
  status.game_installed = path_exists(game_exe());
  // A relaxed load is enough here: only the flag's own value is read, and nothing else is ordered
  // by it.
  status.game_running = app.game_running.load(std::memory_order_relaxed);
  status.data_dir = utf8_lossy(data_dir().native());
  status.site_url = site_url();
  status.install_kind = "macos";
  status.steam_deck = is_steam_deck();
  status.autoplay = app.autoplay;
  // status.steam is left at its defaults, so both of its flags are false.
  return status;
}

Result<std::string> status_command(const CommandContext& context, const CommandArgs&) {
  return launcher_status_json(current_status(context.app));
}

}  // namespace qn
