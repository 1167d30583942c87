#pragma once
// The picture the shell gives a window that sets no icon of its own.
#include <cstdint>
#include <span>

namespace qn {

/// Straight RGBA pixels, 8 bits a channel, rows top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, built into the binary
};

}  // namespace qn
