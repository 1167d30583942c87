#include "platform/runtime/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn {
namespace {

using namespace std::chrono_literals;

// How many of `tids` the kernel still runs in this process. (Counting all of the process's threads
// would also count a sanitizer's helper threads, which come and go on their own.)
std::size_t still_running(const std::vector<pid_t>& tids) {
  std::size_t n = 0;
  for (pid_t tid : tids) n += std::filesystem::exists("/proc/self/task/" + std::to_string(tid)) ? 1 : 0;
  return n;
}

template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Jobs that wait until the test releases them, as a fetch waits on a peer that never answers.
// Declare it before the pool, and its `Releaser` after: a failed assertion then still frees the
// jobs before the pool joins them.
struct Stalled {
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<pid_t> tids;  // the kernel's ids of the threads that ran the jobs
  bool open = false;

  void release() {
    if (!std::exchange(open, true)) gate.set_value();
  }
  struct Releaser {
    Stalled& stalled;
    ~Releaser() { stalled.release(); }
  };

  ThreadPool::Job job() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        tids.push_back(::gettid());
      }
      ++started;
      released.wait();
    };
  }
};

TEST(ThreadPool, JobsThatNeverEndDoNotDelayTheNextOne) {
  Stalled stalled;
  ThreadPool pool(10s);
  Stalled::Releaser releaser{stalled};
  constexpr int kStalled = 200;
  for (int i = 0; i < kStalled; ++i) ASSERT_TRUE(pool.post(stalled.job()));
  ASSERT_TRUE(poll_until([&] { return stalled.started == kStalled; })) << stalled.started << " started";

  std::promise<std::thread::id> ran;
  ASSERT_TRUE(pool.post([&ran] { ran.set_value(std::this_thread::get_id()); }));
  auto ran_on = ran.get_future();
  ASSERT_EQ(ran_on.wait_for(10s), std::future_status::ready) << "a job waited behind stalled ones";
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_EQ(pool.thread_count(), kStalled + 1u);
}

TEST(ThreadPool, IdleThreadsEndAfterTheKeepAliveAndThePoolStartsAgain) {
  {
    Stalled burst;
    ThreadPool pool(100ms);
    Stalled::Releaser releaser{burst};
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(pool.post(burst.job()));
    ASSERT_TRUE(poll_until([&] { return burst.started == kBurst; }));
    EXPECT_GE(pool.thread_count(), std::size_t{kBurst});
    const std::vector<pid_t> tids = [&] { std::lock_guard lock(burst.mutex); return burst.tids; }();
    EXPECT_EQ(std::set<pid_t>(tids.begin(), tids.end()).size(), std::size_t{kBurst});  // one thread each
    EXPECT_EQ(still_running(tids), std::size_t{kBurst});
    burst.release();

    // Idle, they end, and the system's threads are given back, not merely forgotten.
    EXPECT_TRUE(poll_until([&] { return pool.thread_count() == 0; })) << pool.thread_count() << " still alive";
    EXPECT_TRUE(poll_until([&] { return still_running(tids) == 0; })) << still_running(tids) << " left";

    // An emptied pool starts again on demand.
    std::promise<void> again;
    ASSERT_TRUE(pool.post([&again] { again.set_value(); }));
    EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
  }
}

TEST(ThreadPool, TeardownRunsJobsQueuedWhileStoppingToTheirEnd) {
  std::atomic<int> done{0};
  auto pool = std::make_unique<ThreadPool>(10s);
  ThreadPool* const raw = pool.get();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The first job, still running as teardown begins, posts more work: it runs before the end.
  ASSERT_TRUE(pool->post([&] {
    released.wait();
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 10; ++i) (void)raw->post([&done] { ++done; });
  }));
  std::thread teardown([&] { pool.reset(); });
  release.set_value();
  teardown.join();
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace qn
