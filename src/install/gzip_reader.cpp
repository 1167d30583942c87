#include "install/gzip_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs/os_error.h"

namespace qn {

GzipReader::GzipReader(int fd) : fd_(fd) {
  // 16 + MAX_WBITS: a gzip wrapper only; inflate stops at the end of the first member.
  ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
  if (ready_) inflateEnd(&stream_);
}

Result<std::size_t> GzipReader::read(std::span<unsigned char> out) {
  if (!ready_) return fail("cannot start the gzip decoder");
  if (finished_ || out.empty()) return 0;
  stream_.next_out = out.data();
  stream_.avail_out = static_cast<uInt>(out.size());
  while (stream_.avail_out == out.size()) {
    if (stream_.avail_in == 0) {
      ssize_t n;
      do {
        n = ::read(fd_, input_.data(), input_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(last_os_error_text());
      if (n == 0) return fail("unexpected end of file inside the gzip stream");
      stream_.next_in = input_.data();
      stream_.avail_in = static_cast<uInt>(n);
    }
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      finished_ = true;
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return fail(stream_.msg != nullptr ? std::string("invalid gzip data: ") + stream_.msg
                                         : std::string("invalid gzip data"));
    }
  }
  return out.size() - stream_.avail_out;
}

}  // namespace qn
