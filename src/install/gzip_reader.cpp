/*
 * Pulls raw bytes from the descriptor into the fixed input buffer and feeds them to the gzip
 * Inflater until some output appears or the member ends.
 */
#include "install/gzip_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs/os_error.h"

namespace qn {

GzipReader::GzipReader(int fd) : fd_(fd) {}

Result<std::size_t> GzipReader::read(std::span<unsigned char> out) {
  if (finished_ || out.empty()) return 0;
  std::size_t produced = 0;
  // A step may consume input, such as the gzip header, without producing anything, so reading goes
  // on until at least one byte is decoded.
  while (produced == 0) {
    if (start_ == end_) {
      ssize_t n;
      do {
        n = ::read(fd_, input_.data(), input_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(last_os_error_text());
      if (n == 0) return fail("unexpected end of file inside the gzip stream");
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    auto step = inflater_.run(std::span(input_.data() + start_, end_ - start_), out);
    if (!step) return fail(step.error());
    start_ += step->consumed;
    produced = step->produced;
    // Input left in the buffer after the member's end is never decoded; every later call returns
    // 0.
    if (step->finished) {
      finished_ = true;
      break;
    }
  }
  return produced;
}

}  // namespace qn
