#pragma once
#include <string>
#include <vector>

namespace qn {

/// Window mode: builds the application state, has the window shell open the window "main" and
/// runs its event loop on the calling (main) thread until the application ends, then ends the
/// process with the application's exit code (101 for a fatal start-up failure). Does not return
/// in practice; the return type lets the caller treat it like the command-line mode.
int run_window_mode(const std::vector<std::string>& args);

}  // namespace qn
