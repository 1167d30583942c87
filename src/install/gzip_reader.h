#pragma once
// A gzip decompressor over an open file: decodes the first gzip member only, reading the file
// through its own 32 KiB buffer; whatever follows that member is never read.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "platform/result.h"

namespace qn {

class GzipReader {
 public:
  /// Reads from `fd`, which stays the caller's to close.
  explicit GzipReader(int fd);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  /// The next decoded bytes (at most `out.size()`); 0 once the first member has ended. Fails with
  /// a description when the data is not gzip, is damaged or ends inside the member.
  Result<std::size_t> read(std::span<unsigned char> out);

 private:
  int fd_;
  z_stream stream_{};
  bool ready_ = false;
  bool finished_ = false;
  std::array<unsigned char, 32 * 1024> input_{};
};

}  // namespace qn
