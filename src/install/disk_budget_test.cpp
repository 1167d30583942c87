// The budget on the volume the tests run on; how it behaves as a small volume fills is tested in
// tests/install on a volume of its own.
#include "install/disk_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

UniqueFd temp_folder() { return UniqueFd(::open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

TEST(DiskBudget, AllowsWhatLeavesTheFloorFree) {
  UniqueFd folder = temp_folder();
  ASSERT_TRUE(folder);
  DiskBudget budget(folder.get(), "/x", /*floor=*/0);
  ASSERT_TRUE(budget.free_space().has_value());
  EXPECT_GT(*budget.free_space(), 0u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(budget.charge(4096), Status{});
  EXPECT_EQ(budget.charge_entry(), Status{});
}

TEST(DiskBudget, RefusesForGoodOnceShort) {
  UniqueFd folder = temp_folder();
  ASSERT_TRUE(folder);
  struct Case {
    const char* what;
    std::uint64_t floor;
    std::uint64_t first;
  };
  const Case cases[] = {
      {"a floor beyond any volume", std::uint64_t{1} << 62, 1},
      {"a charge beyond any volume", 0, std::uint64_t{1} << 60},
      {"two charges that wrap around", 0, ~std::uint64_t{0}},
  };
  for (const auto& c : cases) {
    DiskBudget budget(folder.get(), "/data/game.new", c.floor);
    EXPECT_EQ(budget.refusal(), "Not enough disk space to unpack: /data/game.new would have less than " +
                                    std::to_string(c.floor >> 20) + " MiB free")
        << c.what;
    EXPECT_EQ(budget.charge(c.first), fail(budget.refusal())) << c.what;
    EXPECT_EQ(budget.charge(c.first), fail(budget.refusal())) << c.what;
    EXPECT_EQ(budget.charge(1), fail(budget.refusal())) << c.what;  // once refused, always
  }
  DiskBudget unmeasurable(-1, "/x");
  EXPECT_EQ(unmeasurable.charge(1), fail("Bad file descriptor (os error 9)"));
}

}  // namespace
}  // namespace qn
