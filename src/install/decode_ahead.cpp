#include "install/decode_ahead.h"

#include <algorithm>
#include <system_error>

namespace qn {

DecodeAhead::DecodeAhead(int fd, std::size_t buffers, std::size_t buffer_size) : gzip_(fd), buffer_size_(buffer_size) {
  for (std::size_t i = 0; i < std::max<std::size_t>(buffers, 1); ++i) free_.push_back({std::make_unique<unsigned char[]>(buffer_size), 0});
  try {
    thread_ = std::thread([this] { decode(); });
  } catch (const std::system_error&) {
    // No room for the thread: next() decodes into one buffer, and the others are let go.
    free_.resize(1);
  }
}

DecodeAhead::~DecodeAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool DecodeAhead::fill(Buffer& buffer, std::string& error) {
  buffer.size = 0;
  while (buffer.size < buffer_size_) {
    auto n = gzip_.read(std::span(buffer.bytes.get() + buffer.size, buffer_size_ - buffer.size));
    if (!n) {
      error = n.error();
      return true;
    }
    if (*n == 0) return true;
    buffer.size += *n;
  }
  return false;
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
    std::string error;
    const bool ended = fill(buffer, error);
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

// Without a thread of its own: the stream is decoded here, one buffer at a time, and gives what
// the thread would have given, in the same order (the bytes before a failure, then the failure).
Result<std::span<const unsigned char>> DecodeAhead::decode_now() {
  if (!current_.bytes) {
    current_ = std::move(free_.back());
    free_.pop_back();
  }
  if (!ended_) ended_ = fill(current_, error_);
  else current_.size = 0;
  if (current_.size > 0) return std::span<const unsigned char>(current_.bytes.get(), current_.size);
  if (!error_.empty()) return fail(error_);
  return std::span<const unsigned char>();
}

Result<std::span<const unsigned char>> DecodeAhead::next() {
  if (!ahead()) return decode_now();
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
