#pragma once
// SHA-256 computed on a thread of its own while the caller goes on receiving: the bytes are
// hashed in order, a bounded number of chunks behind, so a download is verified by the time its
// last byte has been written, without a second pass over the file.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "install/digest.h"

namespace qn {

class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  /// Queues a copy of `bytes` for hashing; waits while too much is queued already.
  void update(std::span<const std::uint8_t> bytes);
  /// Waits until everything queued is hashed and gives the digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void run();

  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
  Sha256 sha_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::vector<std::vector<std::uint8_t>> spare_;  // hashed buffers, reused to avoid allocations
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace qn
