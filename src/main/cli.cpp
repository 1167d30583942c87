/*
 * Prints the data directory, the feed address without credentials, the installed version and the
 * latest published version, then hands off to run_cli_update when asked. A failed manifest fetch
 * ends the run with exit code 1.
 */
#include "main/cli.h"

#include "install/paths.h"
#include "install/state.h"
#include "main/cli_update.h"
#include "main/console.h"
#include "platform/text/utf8.h"
#include "release/feed.h"

namespace qn {

int run_cli(const HttpClient& client, bool update) {
  const State state = load_state();
  print_stdout("data      " + utf8_lossy(data_dir().native()));
  print_stdout("feed      " + url_without_credentials(feed_url()));
  print_stdout("installed " + state.installed_version.value_or("none"));
  auto manifest = fetch_manifest(client);
  if (!manifest) {
    print_stderr("error: " + manifest.error());
    return 1;
  }
  print_stdout("latest    " + manifest->version);
  if (!update) return 0;
  return run_cli_update(client, state, *manifest);
}

}  // namespace qn
