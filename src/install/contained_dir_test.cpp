#include "install/contained_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qn {
namespace {

namespace fs = std::filesystem;

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qn-remove-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RemoveTree, GoesDeeperThanTheOpenFileLimitAndNeverFollowsLinks) {
  // Outside the tree: a folder a link inside points to; it must survive untouched.
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "keep") << "keep";
  // Made one level at a time: the whole path is longer than the kernel takes at once.
  fs::create_directories(root_ / "tree");
  int level = ::open((root_ / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 2500 && level >= 0; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0);
    const int next = ::openat(level, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ASSERT_GE(level, 0);
  ::close(::openat(level, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(level);
  fs::create_symlink(root_ / "outside", root_ / "tree" / "link");
  ::chmod((root_ / "tree" / "d").c_str(), 0500);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto removed = remove_tree(root_ / "tree");
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_TRUE(removed.has_value()) << (removed ? 0 : removed.error());
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep"));
  EXPECT_EQ(remove_tree(root_ / "tree"), std::unexpected(ENOENT));
}

TEST(PathFits, KeepsToTheKernelsLimits) {
  EXPECT_TRUE(path_fits("a/b/c"));
  EXPECT_TRUE(path_fits(std::string(255, 'n')));
  EXPECT_FALSE(path_fits(std::string(256, 'n')));
  std::string long_path;
  while (long_path.size() < 4096) long_path += "abcdefghi/";
  EXPECT_FALSE(path_fits(long_path));
}

}  // namespace
}  // namespace qn
