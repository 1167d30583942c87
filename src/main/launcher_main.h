#pragma once
#include <string>
#include <vector>

namespace qn {

/// The program's entry: chooses the command-line or the window mode from the arguments (the
/// program's own path first) and returns the process exit code.
int launcher_main(const std::vector<std::string>& args);

/// The user agent every request of the launcher carries.
inline constexpr const char* kUserAgent = "quor-nelith-launcher/0.1.0";

}  // namespace qn
