#include "install/decode_ahead.h"

namespace qn {

DecodeAhead::DecodeAhead(int fd, std::size_t buffers, std::size_t buffer_size) : gzip_(fd), buffer_size_(buffer_size) {
  for (std::size_t i = 0; i < buffers; ++i) free_.push_back({std::make_unique<unsigned char[]>(buffer_size), 0});
  thread_ = std::thread([this] { decode(); });
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DecodeAhead::decode() {
  for (;;) {
    Buffer buffer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      buffer = std::move(free_.back());
      free_.pop_back();
    }
    // Fill the buffer as far as the stream goes.
    buffer.size = 0;
    std::string error;
    bool ended = false;
    while (buffer.size < buffer_size_) {
      auto n = gzip_.read(std::span(buffer.bytes.get() + buffer.size, buffer_size_ - buffer.size));
      if (!n) {
        error = n.error();
        ended = true;
        break;
      }
      if (*n == 0) {
        ended = true;
        break;
      }
      buffer.size += *n;
    }
    {
      std::lock_guard lock(mutex_);
      if (buffer.size > 0) ready_.push_back(std::move(buffer));
      if (ended) {
        ended_ = true;
        error_ = std::move(error);
      }
    }
    changed_.notify_all();
    if (ended) return;
  }
}

Result<std::span<const unsigned char>> DecodeAhead::next() {
  std::unique_lock lock(mutex_);
  if (current_.bytes) free_.push_back(std::move(current_));
  changed_.notify_all();
  changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
  if (ready_.empty()) {
    if (!error_.empty()) return fail(error_);
    return std::span<const unsigned char>();
  }
  current_ = std::move(ready_.front());
  ready_.pop_front();
  return std::span<const unsigned char>(current_.bytes.get(), current_.size);
}

}  // namespace qn
