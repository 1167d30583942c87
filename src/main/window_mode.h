#pragma once
#include <string>
#include <vector>

namespace qn {

/// Window mode: builds the application state and runs the window until the application ends.
/// Returns the process exit code.
int run_window_mode(const std::vector<std::string>& args);

}  // namespace qn
