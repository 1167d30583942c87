#include "platform/runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

namespace qn {
namespace {

using namespace std::chrono_literals;

// The threads the kernel runs for this process right now.
std::size_t live_threads() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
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
  std::thread([] {}).join();  // a sanitizer's helper thread, if any, starts with the first thread
  const std::size_t before = live_threads();
  {
    Stalled burst;
    ThreadPool pool(100ms);
    Stalled::Releaser releaser{burst};
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(pool.post(burst.job()));
    ASSERT_TRUE(poll_until([&] { return burst.started == kBurst; }));
    EXPECT_GE(pool.thread_count(), std::size_t{kBurst});
    EXPECT_GE(live_threads(), before + kBurst);
    burst.release();

    // Idle, they end, and the system's threads are given back, not merely forgotten.
    EXPECT_TRUE(poll_until([&] { return pool.thread_count() == 0; })) << pool.thread_count() << " still alive";
    EXPECT_TRUE(poll_until([&] { return live_threads() == before; })) << live_threads() - before << " left";

    // An emptied pool starts again on demand.
    std::promise<void> again;
    ASSERT_TRUE(pool.post([&again] { again.set_value(); }));
    EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(live_threads(), before);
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
