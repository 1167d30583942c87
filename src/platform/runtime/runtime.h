#pragma once
// The launcher's small async runtime: worker threads for the long page commands and a pool for
// blocking work whose result a command waits for. A command that waits (on the network or on
// blocking work) simply holds its worker thread; the pools grow so that others still run at
// once, and give their threads back once idle.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.h"
#include "platform/runtime/thread_pool.h"

namespace qn {

/// The handle of one piece of blocking work; `await_task` gives its result.
template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(std::future<Result<T>> future) : future_(std::move(future)) {}
  BlockingTask(BlockingTask&&) = default;
  BlockingTask& operator=(BlockingTask&&) = default;

 private:
  template <class U>
  friend Result<U> await_task(BlockingTask<U>& task);
  std::future<Result<T>> future_;
};

/// The text of a blocking task that ended without a result.
std::string task_failure_text(const std::exception_ptr& failure);

class Runtime {
 public:
  /// How long an idle thread of either pool waits for work before it ends.
  static constexpr std::chrono::milliseconds kKeepAlive{10'000};

  /// A runtime whose idle threads end after `keep_alive`.
  explicit Runtime(std::chrono::milliseconds keep_alive = kKeepAlive);
  /// Lets every queued task and piece of blocking work run to its end, then joins the threads.
  ~Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The process's runtime, started on first use and never torn down (work still under way when
  /// the process ends is simply abandoned with it).
  static Runtime& shared();

  /// Runs `task` on a worker thread, detached, at once. Fails when no thread is idle and none can
  /// be started.
  Status spawn(ThreadPool::Job task) { return workers_.post(std::move(task)); }

  /// Runs `work` on the blocking pool; the handle's `await_task` waits for its result.
  template <class F>
  auto spawn_blocking_task(F work) -> BlockingTask<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    // A failure becomes its text on the thread that ran the work, so no exception object is
    // shared between threads.
    std::packaged_task<Result<T>()> job([work = std::move(work)]() mutable -> Result<T> {
      try {
        if constexpr (std::is_void_v<T>) {
          work();
          return {};
        } else {
          return work();
        }
      } catch (...) {
        return fail(task_failure_text(std::current_exception()));
      }
    });
    std::future<Result<T>> future = job.get_future();
    // A job that cannot be queued is destroyed unrun: its handle then reports a cancelled task.
    (void)blocking_.post([job = std::move(job)]() mutable { job(); });
    return BlockingTask<T>(std::move(future));
  }

 private:
  ThreadPool blocking_;  // declared first, torn down last: workers may still wait on it
  ThreadPool workers_;
};

/// Waits for blocking work to end and gives its result; when it ended without one (it threw, or
/// it was dropped before it ran) the result is a description of that failure.
template <class T>
Result<T> await_task(BlockingTask<T>& task) {
  try {
    return task.future_.get();
  } catch (...) {
    return fail(task_failure_text(std::current_exception()));
  }
}

}  // namespace qn
