/*
 * A worker thread, started by the constructor, pops queued copies in order and hashes them into
 * one Sha256 with the lock released. update, finish and the destructor coordinate with it through
 * one mutex and one condition variable. The worker exits only once the queue is empty and closing
 * is set.
 */
#include "install/background_sha256.h"

namespace qn {

BackgroundSha256::BackgroundSha256() : worker_([this] { run(); }) {}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundSha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(mutex_);
  // The cap is checked before adding, so one large piece can overshoot it: with 3 MiB queued, a 2
  // MiB piece still goes in, making 5 MiB.
  changed_.wait(lock, [&] { return queued_bytes_ < kMaxQueuedBytes; });
  std::vector<std::uint8_t> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(bytes.begin(), bytes.end());
  queued_bytes_ += buffer.size();
  queue_.push_back(std::move(buffer));
  changed_.notify_all();
}

std::array<std::uint8_t, 32> BackgroundSha256::finish() {
  {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because the worker pops a buffer before hashing it; busy_
    // covers that gap.
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    closing_ = true;
  }
  changed_.notify_all();
  worker_.join();
  return sha_.finish();
}

void BackgroundSha256::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing with nothing left
    std::vector<std::uint8_t> buffer = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    sha_.update(buffer);
    lock.lock();
    busy_ = false;
    queued_bytes_ -= buffer.size();
    if (spare_.size() < 4) spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

}  // namespace qn
