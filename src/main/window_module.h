#pragma once
// The window half of the launcher (window shell, page files, gamepad, window-mode start-up and the
// page's commands) lives in a module that the executable loads only in window mode, so that the
// command-line mode never loads the toolkit's libraries.
#include <string>
#include <vector>

namespace qn {

/// The module's path relative to the folder of the executable, the same in the build tree and in
/// an installed tree (bin/ beside lib/quor-nelith-launcher/).
inline constexpr const char* kWindowModulePath = "../lib/quor-nelith-launcher/quor-nelith-window.so";

/// The one function the module exports: window mode with the argument list (the program's own
/// path first). It does not return in practice; its result is the process exit code.
inline constexpr const char* kWindowEntryName = "qn_window_main";
using WindowEntry = int (*)(const std::vector<std::string>& args);

/// Path of the window module for the executable at `exe_path` (absolute, without symbolic links):
/// its folder joined with kWindowModulePath, with ".." resolved.
std::string window_module_path(const std::string& exe_path);

/// Window mode: loads the window module beside the running executable and hands it the main
/// thread. A missing or broken module writes one message on standard error and gives exit code
/// 101.
int run_window_module(const std::vector<std::string>& args);

}  // namespace qn
