#pragma once
// A gzip decompressor over an open file: decodes the first gzip member only, reading the file
// through its own 32 KiB buffer; whatever follows that member is never used.
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "install/inflater.h"
#include "platform/result.h"

namespace qn {

class GzipReader {
 public:
  /// Reads from `fd`, which stays the caller's to close.
  explicit GzipReader(int fd);
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  /// The next decoded bytes (at most `out.size()`); 0 once the first member has ended. Fails with
  /// a description when the data is not gzip, is damaged or ends inside the member.
  Result<std::size_t> read(std::span<unsigned char> out);

 private:
  int fd_;
  Inflater inflater_{Inflater::Wrapper::gzip};
  bool finished_ = false;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::array<unsigned char, 32 * 1024> input_{};
};

}  // namespace qn
