#pragma once
// Small values tests need: a digest text and a port where nothing listens.
#include <cstdint>
#include <string>

namespace qn::test {

/// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::string& bytes);

/// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t unused_loopback_port();

}  // namespace qn::test
