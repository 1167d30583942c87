#include "install/write_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/confine/resource_limits.h"
#include "support/forked_child.h"

namespace qn {
namespace {

constexpr std::size_t kJobs = 400;

// Runs kJobs jobs through a pool of `threads` workers (at most 8 queued); the jobs listed in
// `failing` (in order) fail with "entry N" and a letter. Gives what went wrong, or "".
std::string run_jobs(unsigned threads, const std::vector<std::size_t>& failing, std::size_t expected_threads) {
  std::vector<std::atomic<int>> runs(kJobs);
  std::string problems;
  Status finished;
  {
    WritePool pool(threads, 8, 0);
    if (pool.threads() != expected_threads) {
      problems += "started " + std::to_string(pool.threads()) + " of " + std::to_string(threads) + " threads, not " +
                  std::to_string(expected_threads) + "\n";
    }
    for (std::size_t index = 0; index < kJobs; ++index) {
      pool.submit(index, 0, [&runs, &failing, index]() -> Status {
        ++runs[index];
        // Some memory of its own, as a real job's buffers.
        const std::string piece(64 * 1024, static_cast<char>('a' + index % 26));
        for (const std::size_t bad : failing) {
          if (bad == index) return fail("entry " + std::to_string(index) + " " + piece.substr(0, 1));
        }
        return {};
      });
    }
    finished = pool.finish();
  }
  if (failing.empty()) {
    if (!finished) problems += "finish() failed: " + finished.error() + "\n";
    for (std::size_t index = 0; index < kJobs; ++index) {
      if (runs[index] != 1) problems += "job " + std::to_string(index) + " ran " + std::to_string(runs[index]) + " times\n";
    }
  } else {
    // The earliest failure wins; every job before it ran once, none twice.
    const std::size_t first = failing.front();
    const std::string expected = "entry " + std::to_string(first) + " " + static_cast<char>('a' + first % 26);
    if (finished || finished.error() != expected) {
      problems += "finish() gave " + (finished ? std::string("success") : finished.error()) + ", not " + expected + "\n";
    }
    for (std::size_t index = 0; index < kJobs; ++index) {
      if (runs[index] > 1 || (index <= first && runs[index] != 1)) {
        problems += "job " + std::to_string(index) + " ran " + std::to_string(runs[index]) + " times\n";
      }
    }
  }
  return problems;
}

TEST(WritePool, ThreadsThatCannotStartLeaveTheJobsToThoseThatDid) {
  if (!memory_limit_applies()) GTEST_SKIP() << "a sanitizer's shadow memory leaves no data limit that could hold";
  struct Case {
    unsigned room;  // threads the child has room to start
    std::vector<std::size_t> failing;
  };
  const Case cases[] = {
      {0, {}}, {2, {}}, {8, {}}, {0, {90, 150, 300}}, {2, {90, 150, 300}}, {8, {90, 150, 300}},
  };
  for (const auto& c : cases) {
    const std::vector<std::size_t>& failing = c.failing;
    const std::size_t expected_threads = std::min(c.room, kMaxWriteThreads);
    EXPECT_EQ(test::with_room_for_threads(c.room, [&] { return run_jobs(kMaxWriteThreads, failing, expected_threads); }),
              "")
        << "room for " << c.room << " threads, " << failing.size() << " failing jobs";
  }
}

}  // namespace
}  // namespace qn
