#pragma once
// Little-endian integers as archive formats store them.
#include <cstdint>

namespace qn {

/// The unsigned integer of `bytes` bytes (at most 8) stored little-endian at `b`.
inline std::uint64_t read_le(const unsigned char* b, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b[i];
  return value;
}

}  // namespace qn
