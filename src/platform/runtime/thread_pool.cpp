#include "platform/runtime/thread_pool.h"

#include <exception>
#include <system_error>
#include <utility>

namespace qn {

ThreadPool::ThreadPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

ThreadPool::~ThreadPool() {
  ThreadList threads;
  std::thread retired;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Once stopping, no thread retires and post() starts none, so the lists no longer change.
    threads.swap(threads_);
    retired = std::move(retired_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (retired.joinable()) retired.join();
}

Status ThreadPool::post(Job job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // While stopping, the threads still alive drain the queue before they end.
  if (!stopping_ && idle_ < jobs_.size()) {
    // The thread learns its place in the list under the lock, before it can look at it.
    const ThreadList::iterator self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { run(self); });
    } catch (const std::system_error& error) {
      threads_.erase(self);
      Job dropped = std::move(jobs_.back());
      jobs_.pop_back();
      lock.unlock();
      return fail(std::string("couldn't start a thread: ") + error.what());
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

void ThreadPool::retire_locked(ThreadList::iterator self, std::unique_lock<std::mutex>& lock) {
  // A thread cannot join itself: it leaves its handle for the next one to retire (or for the
  // pool's end) and joins the one before it, so at most one ended thread awaits its join.
  std::thread previous = std::exchange(retired_, std::move(*self));
  threads_.erase(self);
  lock.unlock();
  if (previous.joinable()) previous.join();
}

void ThreadPool::run(ThreadList::iterator self) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken) {
      retire_locked(self, lock);  // idle for the whole keep-alive period
      return;
    }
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
