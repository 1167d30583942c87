#pragma once
// A pool of threads that grows with its work and shrinks when idle: a job never waits for a
// thread while another job holds one, so a job that blocks (on a stalled network peer, say) never
// holds up the others, and a thread left idle for the keep-alive period ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/result.h"

namespace qn {

class ThreadPool {
 public:
  /// A unit of work; it runs exactly once on one of the pool's threads.
  using Job = std::move_only_function<void()>;

  /// An empty pool whose threads end after `keep_alive` without work.
  explicit ThreadPool(std::chrono::milliseconds keep_alive);
  /// Runs every job already queued to its end, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Hands `job` to an idle thread, or starts a thread for it. Fails (and drops the job unrun)
  /// when no thread is idle and none can be started, rather than queue it behind jobs that may
  /// never end.
  Status post(Job job);

  /// The number of threads alive now, idle or busy.
  std::size_t thread_count() const;

 private:
  using ThreadList = std::list<std::thread>;
  void run(ThreadList::iterator self);
  void retire_locked(ThreadList::iterator self, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  ThreadList threads_;     // every live thread; each knows its own place in the list
  std::thread retired_;    // the last thread that ended for idleness, joined by the next one
  std::size_t idle_ = 0;   // threads waiting for a job
  std::chrono::milliseconds keep_alive_;
  bool stopping_ = false;
};

}  // namespace qn
