#include "install/unpack_mode.h"

namespace qn {

// A root install must never make set-id programs, sticky folders or files others may change.
mode_t unpacked_mode(std::uint32_t recorded) { return static_cast<mode_t>(recorded & 07777 & ~07022u); }

}  // namespace qn
