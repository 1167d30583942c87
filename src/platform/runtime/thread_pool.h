#pragma once
// A pool of threads that grows on demand up to a limit: a job never waits for an idle thread
// while the pool may still start one, so a job that blocks (on the network, say) does not hold
// up the others.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace qn {

class ThreadPool {
 public:
  /// A unit of work; it runs exactly once on one of the pool's threads.
  using Job = std::move_only_function<void()>;

  /// An empty pool that will start at most `max_threads` threads (at least one).
  explicit ThreadPool(std::size_t max_threads);
  /// Runs every job already queued to its end, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Queues `job`, starting a thread for it when none is idle and the limit allows. Fails (and
  /// drops the job unrun) only when the pool has no thread at all and cannot start one.
  Status post(Job job);

  /// The number of threads started so far.
  std::size_t thread_count() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace qn
