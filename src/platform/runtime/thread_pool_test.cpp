#include "platform/runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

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
struct Stalled {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};

  ThreadPool::Job job() {
    return [this] {
      ++started;
      released.wait();
    };
  }
};

TEST(ThreadPool, JobsThatNeverEndDoNotDelayTheNextOne) {
  ThreadPool pool(10s);
  Stalled stalled;
  constexpr int kStalled = 200;
  for (int i = 0; i < kStalled; ++i) ASSERT_TRUE(pool.post(stalled.job()));
  ASSERT_TRUE(poll_until([&] { return stalled.started == kStalled; })) << stalled.started << " started";

  std::promise<std::thread::id> ran;
  ASSERT_TRUE(pool.post([&ran] { ran.set_value(std::this_thread::get_id()); }));
  auto ran_on = ran.get_future();
  ASSERT_EQ(ran_on.wait_for(10s), std::future_status::ready) << "a job waited behind stalled ones";
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_EQ(pool.thread_count(), kStalled + 1u);
  stalled.release.set_value();
}

TEST(ThreadPool, IdleThreadsServeTheNextJobsAndEndAfterTheKeepAlive) {
  const std::size_t before = live_threads();
  {
    ThreadPool pool(100ms);
    // One job after another: the idle thread takes each, none is added.
    for (int i = 0; i < 5; ++i) {
      std::promise<void> done;
      ASSERT_TRUE(pool.post([&done] { done.set_value(); }));
      ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
      ASSERT_TRUE(poll_until([&] { return pool.thread_count() == 1; }));
    }

    Stalled burst;
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(pool.post(burst.job()));
    ASSERT_TRUE(poll_until([&] { return burst.started == kBurst; }));
    EXPECT_GE(pool.thread_count(), std::size_t{kBurst});
    EXPECT_GE(live_threads(), before + kBurst);
    burst.release.set_value();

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
