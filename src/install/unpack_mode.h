#pragma once
// The one rule for the permission bits of what an unpack writes, for both archive formats.
#include <sys/types.h>

#include <cstdint>

namespace qn {

/// The permission bits an unpacked file or folder gets from the `recorded` mode of its entry:
/// set-user-ID, set-group-ID and sticky cleared, write for group and others cleared, read and
/// execute bits kept; the file-type bits are dropped.
mode_t unpacked_mode(std::uint32_t recorded);

}  // namespace qn
