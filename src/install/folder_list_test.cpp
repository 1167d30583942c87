/*
 * Checks that FolderList returns every added folder in descending path order, both with a budget
 * that keeps everything in memory and with budgets that force several spilled runs, and that a
 * failing visit stops the walk and passes its status through unchanged.
 */
#include "install/folder_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace qn {
namespace {

TEST(FolderList, HandsOutDeepestFirstWhetherKeptInMemoryOrSpilled) {
  char scratch_template[] = "/tmp/qn-folders-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch_template), nullptr);
  const int scratch = ::open(scratch_template, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(scratch, 0);

  // A fixed seed keeps the 2000 random paths the same on every run; built from short components
  // over five letters, many of them repeat.
  std::mt19937 random(5);
  std::vector<std::pair<std::string, mode_t>> folders;
  for (int i = 0; i < 2000; ++i) {
    std::string path;
    for (int depth = 1 + static_cast<int>(random() % 4); depth > 0; --depth) {
      path += (path.empty() ? "" : "/") + std::string(1 + random() % 3, static_cast<char>('a' + random() % 5));
    }
    folders.emplace_back(path, static_cast<mode_t>(random() % 01000));
  }
  std::vector<std::pair<std::string, mode_t>> expected = folders;
  // stable_sort makes the expected list deterministic, but equal paths may come back with their
  // modes in another order, so positions compare paths only and the modes are compared as whole
  // sorted lists below.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // 2^30 bytes never spills; 20000 and 2000 spill again and again, so the merge runs over many
  // runs of different lengths.
  for (const std::size_t budget : {std::size_t{1} << 30, std::size_t{20000}, std::size_t{2000}}) {
    FolderList list(scratch, budget);
    for (const auto& [path, mode] : folders) ASSERT_TRUE(list.add(path, mode)) << budget;
    std::vector<std::pair<std::string, mode_t>> seen;
    ASSERT_TRUE(list.visit_descending([&](const std::string& path, mode_t mode) -> Status {
      seen.emplace_back(path, mode);
      return {};
    }));
    // Equal paths may come in any order; their set of modes must match.
    ASSERT_EQ(seen.size(), expected.size()) << budget;
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, expected[i].first) << budget << " " << i;
    auto sorted_seen = seen, sorted_expected = expected;
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted_seen, sorted_expected) << budget;
  }
  // A failing visit ends the walk with its message.
  FolderList list(scratch, 1);
  ASSERT_TRUE(list.add("a", 0755));
  ASSERT_TRUE(list.add("b", 0755));
  int visits = 0;
  EXPECT_EQ(list.visit_descending([&](const std::string&, mode_t) -> Status {
    ++visits;
    return fail("stop");
  }),
            fail("stop"));
  EXPECT_EQ(visits, 1);
  ::close(scratch);
  std::filesystem::remove_all(scratch_template);
}

}  // namespace
}  // namespace qn
