/*
 * Gives run_window_mode in a build without window mode: one message on standard error and exit
 * code 1, not the fatal 101.
 */
#include "main/console.h"
#include "main/window_mode.h"

namespace qn {

int run_window_mode(const std::vector<std::string>&) {
  print_stderr("window mode is not built yet; use --status or --update");
  return 1;
}

}  // namespace qn
