#pragma once
// The launcher's window icon, built into the binary.
#include "platform/shell/window_icon.h"

namespace qn {

/// The launcher's mark, 32 x 32, with its corners cut off (transparent).
WindowIcon default_window_icon();

}  // namespace qn
