#include "platform/runtime/thread_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace qn {

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Once stopping, post() starts no thread, so the list no longer changes.
  for (std::thread& thread : threads_) thread.join();
}

Status ThreadPool::post(Job job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (!stopping_ && idle_ < jobs_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& error) {
      if (threads_.empty()) {
        // Nobody could ever run it: hand the job back to be destroyed unrun.
        Job dropped = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        return fail(std::string("couldn't start a thread: ") + error.what());
      }
      // The threads that exist will get to it.
    }
  }
  lock.unlock();
  wake_.notify_one();
  return {};
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, with nothing left to do
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's failure is its own business; the thread serves the next one.
    }
    job = nullptr;  // release what the job held before waiting again
    lock.lock();
  }
}

}  // namespace qn
