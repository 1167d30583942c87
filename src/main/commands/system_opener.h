#pragma once
// Handing a folder or a web address to the desktop's opener.
#include <string>

#include "platform/result.h"

namespace qn {

/// The desktop's opener program, found through the executable search path.
inline constexpr const char* kSystemOpener = "xdg-open";

/// Starts the system opener with `target` as its one argument, in the launcher's own working
/// directory, environment and standard streams (no other descriptor), and returns without waiting for it (it is
/// collected in the background when it ends). Fails with the system's text when it cannot start.
Status open_with_system(const std::string& target);

}  // namespace qn
