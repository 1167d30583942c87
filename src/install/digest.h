#pragma once
// SHA-256 digests of downloads: computing them, writing them as text, comparing two texts.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// A running SHA-256 computation (OpenSSL, using the CPU's SHA instructions where present).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  /// Feeds more bytes.
  void update(std::span<const std::uint8_t> bytes);
  /// The digest of everything fed; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void* context_;
};

/// The digest as 64 lower-case hexadecimal characters, high nibble first.
std::string digest_hex(std::span<const std::uint8_t, 32> digest);

/// `digest_hex` of the SHA-256 of the whole regular file (a link followed), read in pieces of
/// 8,192 bytes; the system's error text when it cannot be opened or read, or is no regular file.
Result<std::string> sha256_file(const std::filesystem::path& path);

/// `digest_hex` of the SHA-256 of everything read from `fd` to its end; the system's error text
/// when a read fails.
Result<std::string> sha256_fd(int fd);

/// Whether two digest texts match: same length, equal byte by byte with ASCII "A".."Z" taken as
/// lower case; nothing else folded, nothing trimmed.
bool digests_match(std::string_view a, std::string_view b);

}  // namespace qn
