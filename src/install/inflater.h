#pragma once
// A streaming deflate decoder (ISA-L's igzip: several times zlib's speed on this machine, and
// unlike libdeflate it decodes piece by piece, so memory stays fixed whatever the entry's size).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace qn {

class Inflater {
 public:
  /// Raw deflate data (ZIP entries, with a running CRC-32 of the output), or one gzip member
  /// (header and trailer checked).
  enum class Wrapper { raw, gzip };
  explicit Inflater(Wrapper wrapper);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Starts a new stream.
  void reset();

  /// What one call did.
  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool finished = false;  // the stream (or the gzip member) ended
  };
  /// Decodes from `in` into `out` until one of them is used up or the stream ends. Fails with
  /// "corrupt deflate stream" (or "invalid gzip data" for the gzip wrapper) on damaged data.
  Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  /// The CRC-32 of everything produced since `reset` (raw streams).
  std::uint32_t crc() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  Wrapper wrapper_;
};

/// The CRC-32 (ZIP and gzip's) of `bytes` continued from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace qn
