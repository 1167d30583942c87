#pragma once
// Decoding the gzip stream on a thread of its own, a few buffers ahead of the tar reader, so that
// inflating and reading the archive overlap with the parsing and the file creation. Where the
// system refuses that thread, the reader's own thread decodes each buffer when it asks for it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "install/gzip_reader.h"
#include "platform/result.h"

namespace qn {

class DecodeAhead {
 public:
  /// Starts decoding the first gzip member of the file open on `fd` (which stays the caller's)
  /// into `buffers` buffers (at least 1) of `buffer_size` bytes.
  DecodeAhead(int fd, std::size_t buffers, std::size_t buffer_size);
  /// Stops the decoding thread, also when the stream was not read to its end.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  /// The next decoded bytes, valid until the next call; empty once the member has ended. Fails
  /// with the decoder's text (see GzipReader::read).
  Result<std::span<const unsigned char>> next();

  /// Whether a thread of its own decodes ahead.
  bool ahead() const { return thread_.joinable(); }

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
  };
  /// Fills `buffer` as far as the stream goes; whether the stream ended (or failed, with `error`).
  bool fill(Buffer& buffer, std::string& error);
  void decode();
  Result<std::span<const unsigned char>> decode_now();

  GzipReader gzip_;
  std::size_t buffer_size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Buffer> free_;
  std::deque<Buffer> ready_;
  Buffer current_;
  bool ended_ = false;   // the decoder reached the end of the member, or failed
  std::string error_;    // its failure
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qn
