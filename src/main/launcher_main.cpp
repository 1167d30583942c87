/*
 * Chooses the launcher's mode from its arguments. If --update or --status appears anywhere, the
 * command-line path runs with its own HTTP client; otherwise the window module is loaded.
 */
#include "main/launcher_main.h"

#include <algorithm>

#include "install/swap_recovery.h"
#include "main/cli.h"
#include "main/console.h"
#include "main/window_module.h"
#include "platform/http/http_client.h"

namespace qn {

int launcher_main(const std::vector<std::string>& args) {
  const auto has = [&](std::string_view s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  // Swap recovery runs before either mode starts.
  recover_interrupted_swap();
  const bool update = has("--update");
  // With both flags given, update wins, because run_cli is passed update as true.
  if (!update && !has("--status")) return run_window_module(args);

  auto client = HttpClient::create(HttpClientSettings{kUserAgent, 15});
  if (!client) {
    print_stderr("http client: " + client.error());
    // Exit code 101 is the same fatal start-up code window mode uses.
    return 101;
  }
  return run_cli(*client, update);
}

}  // namespace qn
