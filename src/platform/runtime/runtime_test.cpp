/*
 * Tests the Runtime's two ways of running work: spawn for fire-and-forget tasks, and
 * spawn_blocking_task, whose BlockingTask is collected with await_task as a Result. The tests
 * check that tasks run off the calling thread and at the same time as each other. They check how
 * results and failures come back, whether a returned error, an exception or work dropped before it
 * ran. They also check that destroying a Runtime finishes its queued tasks and that a throwing
 * task leaves later ones running. Each wait is bounded, so a deadlock shows as a failure rather
 * than a hang.
 */
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qn {
namespace {

TEST(Runtime, SpawnedTasksRunOnOtherThreadsAndBlockingOnesDoNotHoldEachOtherUp) {
  Runtime runtime;
  // Four tasks that each wait until all four run: this only finishes when the pool grows.
  constexpr int kTasks = 4;
  std::latch all_running(kTasks);
  std::vector<std::future<std::thread::id>> ran;
  for (int i = 0; i < kTasks; ++i) {
    // Shared ownership lets each task keep its promise after this loop iteration's copy is gone.
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    ran.push_back(promise->get_future());
    ASSERT_TRUE(runtime.spawn([&all_running, promise] {
      all_running.arrive_and_wait();
      promise->set_value(std::this_thread::get_id());
    }));
  }
  for (auto& f : ran) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Each id must differ from the test thread's, so no task ran inline inside spawn.
    EXPECT_NE(f.get(), std::this_thread::get_id());
  }

  std::latch blocking_running(kTasks);
  std::vector<BlockingTask<int>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(runtime.spawn_blocking_task([&blocking_running, i] {
      blocking_running.arrive_and_wait();
      return i * 10;
    }));
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(await_task(tasks[i]), Result<int>(i * 10));
}

TEST(Runtime, AwaitGivesTheResultOrDescribesTheFailure) {
  Runtime runtime;
  // The task's own Status failure comes back as the value of the outer Result: await_task
  // succeeds, and only the inner Status carries the error.
  auto status = runtime.spawn_blocking_task([]() -> Status { return fail("inner message"); });
  const Result<Status> outer = await_task(status);
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(outer->error(), "inner message");

  std::atomic<bool> ran{false};
  auto nothing = runtime.spawn_blocking_task([&ran] { ran = true; });
  EXPECT_TRUE(await_task(nothing).has_value());
  EXPECT_TRUE(ran);

  auto throws = runtime.spawn_blocking_task([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(await_task(throws), Result<int>(fail("the background task failed: boom")));

  // Work dropped before it ran: its promise is broken.
  std::future<Result<int>> orphan;
  {
    // Destroying the packaged_task without running it leaves its future with a broken promise,
    // which await_task reports as a cancellation.
    std::packaged_task<Result<int>()> never([] { return Result<int>(1); });
    orphan = never.get_future();
  }
  BlockingTask<int> dropped(std::move(orphan));
  EXPECT_EQ(await_task(dropped), Result<int>(fail("the background task was cancelled")));
}

TEST(Runtime, TeardownRunsQueuedWorkToItsEnd) {
  std::atomic<int> done{0};
  {
    Runtime runtime;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(runtime.spawn([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      }));
    }
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(Runtime, AThrowingTaskDoesNotStopItsThread) {
  Runtime runtime;
  ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("ignored"); }));
  std::promise<void> second;
  ASSERT_TRUE(runtime.spawn([&second] { second.set_value(); }));
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qn
