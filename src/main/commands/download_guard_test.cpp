#include "main/commands/download_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace qn {
namespace {

TEST(DownloadGuard, OneHolderAtATimeAndTheFlagFreedWhenItEnds) {
  std::atomic<bool> busy{false};
  {
    Result<DownloadGuard> first = begin_download(busy);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(busy.load());
    const Result<DownloadGuard> second = begin_download(busy);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Another download is already running");
    EXPECT_TRUE(busy.load()) << "the refusal leaves the flag to its holder";

    // Moved into a task's state, it still frees the flag once, when the new owner ends.
    std::optional<DownloadGuard> moved(std::move(*first));
    first = fail("gone");
    EXPECT_TRUE(busy.load());
    moved.reset();
    EXPECT_FALSE(busy.load());
    EXPECT_TRUE(begin_download(busy).has_value());
  }
  EXPECT_FALSE(busy.load());
}

}  // namespace
}  // namespace qn
