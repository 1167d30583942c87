#include "install/write_pool.h"

#include <system_error>

namespace qn {

WritePool::WritePool(unsigned threads, std::size_t max_jobs, std::size_t max_bytes)
    : max_jobs_(max_jobs > 0 ? max_jobs : 1), max_bytes_(max_bytes) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // no room for another thread (its stack, say): the ones started do the work
    }
  }
}

WritePool::~WritePool() { (void)finish(); }

void WritePool::run_job(Job& job) {
  {
    std::lock_guard lock(mutex_);
    if (failure_ && failure_->first < job.index) return;  // an earlier entry failed: nothing more
  }
  Status done = job.run();
  job.run = nullptr;  // what the job holds (its file) is released before it is counted as ended
  if (!done) fail_entry(job.index, done.error());
}

void WritePool::submit(std::size_t index, std::size_t bytes, std::function<Status()> job) {
  Job entry{index, bytes, std::move(job)};
  if (threads_.empty()) {
    run_job(entry);
    return;
  }
  std::unique_lock lock(mutex_);
  // A job larger than the whole budget still goes, alone.
  room_.wait(lock, [&] { return jobs_ < max_jobs_ && (bytes_ == 0 || bytes_ + bytes <= max_bytes_); });
  ++jobs_;
  bytes_ += bytes;
  queue_.push_back(std::move(entry));
  wake_workers_.notify_one();
}

void WritePool::fail_entry(std::size_t index, std::string message) {
  std::lock_guard lock(mutex_);
  if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(message));
}

bool WritePool::failed() const {
  std::lock_guard lock(mutex_);
  return failure_.has_value();
}

void WritePool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_workers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_job(job);
    {
      std::lock_guard lock(mutex_);
      --jobs_;
      bytes_ -= job.bytes;
    }
    room_.notify_all();
  }
}

Status WritePool::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_workers_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  if (failure_) return fail(failure_->second);
  return {};
}

}  // namespace qn
