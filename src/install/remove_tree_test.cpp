/*
 * Exercises remove_tree on real folders under /tmp. Each test builds a tree in a fresh temporary
 * root beside an "outside" folder that links in the tree point at. It removes the tree with the
 * open-descriptor limit lowered to 32, then checks that the tree is gone and the outside files
 * remain. The shapes include a 10,000-level chain, wide folders, folders with no permissions, and
 * top-level names that collide with the ".removing-" names deep folders get when moved up.
 */
#include "install/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace qn {
namespace {

namespace fs = std::filesystem;

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qn-remove-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    // Outside the tree: a folder that links inside point to; it must survive untouched.
    fs::create_directories(root_ / "outside" / "inner");
    std::ofstream(root_ / "outside" / "keep") << "keep";
    std::ofstream(root_ / "outside" / "inner" / "keep") << "keep";
    fs::create_directories(root_ / "tree");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Removes the tree under a low limit on open descriptors.
  OsResult<void> remove_with_descriptor_limit(rlim_t limit) {
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return std::unexpected(errno);
    rlimit low = saved;
    low.rlim_cur = limit;
    // Only the soft limit is lowered, so the saved one can be put back afterwards. With 32,
    // level_budget gives clamp(32 / 8, 4, 16) = 4 open levels.
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::unexpected(errno);
    const auto removed = remove_tree(root_ / "tree");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return removed;
  }

  void expect_outside_intact() {
    EXPECT_TRUE(fs::exists(root_ / "outside" / "keep"));
    EXPECT_TRUE(fs::exists(root_ / "outside" / "inner" / "keep"));
  }

  fs::path root_;
};

// Makes `depth` nested folders named "d" below `top` one level at a time (the whole path is longer
// than the kernel takes at once) and calls `at_level` in each with its descriptor and depth.
void make_chain(const fs::path& top, int depth, const std::function<void(int fd, int level)>& at_level) {
  // O_PATH descriptors are enough for mkdirat and openat relative to them. Each level's descriptor
  // is closed once the next is open, so one is held however deep the chain goes.
  int level = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(level, 0);
  for (int i = 1; i <= depth; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0);
    const int next = ::openat(level, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    ASSERT_GE(next, 0);
    level = next;
    at_level(level, i);
  }
  ::close(level);
}

// Creates `name` in `folder` if it is missing, and closes it at once.
void touch(int folder, const std::string& name) { ::close(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

TEST_F(RemoveTree, TenThousandLevelsUnderALowDescriptorLimitAndNoLinkFollowed) {
  const fs::path outside = root_ / "outside";
  make_chain(root_ / "tree", 10000, [&](int fd, int level) {
    // Files and links to the outside along the way, and side folders whose removal makes the
    // walk come back to levels whose descriptors were given back.
    if (level % 97 == 0) {
      touch(fd, "file");
      ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link"), 0);
      ASSERT_EQ(::mkdirat(fd, "side", 0755), 0);
      const int side = ::openat(fd, "side", O_PATH | O_DIRECTORY | O_CLOEXEC);
      touch(side, "file");
      // The link is an entry to unlink, never a path to follow, and expect_outside_intact confirms
      // its target is untouched.
      ASSERT_EQ(::symlinkat("../../../../../outside/inner", side, "up"), 0);
      ::close(side);
    }
  });
  fs::create_symlink(outside, root_ / "tree" / "link");
  ::chmod((root_ / "tree" / "d").c_str(), 0500);

  // With 4 open levels and 10,000 nested folders, the chain can only go by moving deep folders up
  // to the top. The first level's mode of 0500 also makes the removal add the owner's write right
  // before unlinking inside it.
  const auto removed = remove_with_descriptor_limit(32);
  EXPECT_TRUE(removed.has_value()) << (removed ? 0 : removed.error());
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  expect_outside_intact();
  // A second call finds nothing and must report ENOENT.
  EXPECT_EQ(remove_tree(root_ / "tree"), std::unexpected(ENOENT));
}

TEST_F(RemoveTree, WideFoldersAreListedOnceAndEveryShapeGoes) {
  struct Shape {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Shape shapes[] = {
      {"a file alone", [](const fs::path& tree) {
         // A file at the top is unlinked at once, without any folder walk.
         fs::remove(tree);
         std::ofstream(tree) << "x";
       }},
      {"a link alone, to the outside", [this](const fs::path& tree) {
         fs::remove(tree);
         fs::create_symlink(root_ / "outside", tree);
       }},
      {"an empty folder", [](const fs::path&) {}},
      {"many files between many folders", [](const fs::path& tree) {
         // Every third entry is a folder holding a folder and a file, so the top listing is
         // interleaved with descents.
         for (int i = 0; i < 3000; ++i) {
           const std::string name = "e" + std::to_string(i);
           if (i % 3 == 0) {
             fs::create_directories(tree / name / "inner");
             std::ofstream(tree / name / "inner" / "f") << i;
           } else {
             std::ofstream(tree / name) << i;
           }
         }
       }},
      {"folders no one may read, write or search", [](const fs::path& tree) {
         fs::create_directories(tree / "a" / "b" / "c");
         std::ofstream(tree / "a" / "b" / "c" / "f") << "f";
         // Innermost first: once "a" has mode 0, its children can no longer be reached to change
         // them.
         for (const char* folder : {"a/b/c", "a/b", "a"}) ::chmod((tree / folder).c_str(), 0);
       }},
      {"a deep chain under a top that holds the names deeper folders are moved up to",
       [](const fs::path& tree) {
         // Files and folders already named ".removing-1" to ".removing-40" at the top, plus such
         // files along the chain, make move_to_top skip names in use; the walk must also remove
         // these entries.
         for (int i = 1; i <= 40; ++i) {
           if (i % 2 == 0) fs::create_directories(tree / (".removing-" + std::to_string(i)) / "inner");
           else std::ofstream(tree / (".removing-" + std::to_string(i))) << i;
         }
         make_chain(tree, 500, [](int fd, int level) {
           if (level % 7 == 0) touch(fd, ".removing-" + std::to_string(level));
         });
       }},
      {"a deep chain inside each of several wide folders", [](const fs::path& tree) {
         // Each of four folders gets 200 files, a 300-level chain, then 200 more files, so wide
         // listings are left and resumed while deep folders are moved up.
         for (int w = 0; w < 4; ++w) {
           const fs::path wide = tree / ("w" + std::to_string(w));
           fs::create_directories(wide);
           for (int i = 0; i < 200; ++i) std::ofstream(wide / ("f" + std::to_string(i))) << i;
           make_chain(wide, 300, [](int fd, int level) {
             if (level % 50 == 0) touch(fd, "f");
           });
           for (int i = 200; i < 400; ++i) std::ofstream(wide / ("f" + std::to_string(i))) << i;
         }
       }},
  };
  for (const Shape& shape : shapes) {
    // Each shape starts from an empty folder; the first two replace it outright.
    fs::remove_all(root_ / "tree");
    fs::create_directories(root_ / "tree");
    shape.make(root_ / "tree");
    const auto removed = remove_with_descriptor_limit(32);
    EXPECT_TRUE(removed.has_value()) << shape.what << ": " << (removed ? 0 : removed.error());
    // symlink_status looks at the entry itself, so a leftover link is seen even when its target
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree"))) << shape.what;
    expect_outside_intact();
  }
}

TEST_F(RemoveTree, NothingThereAndNotAFolderAbove) {
  fs::remove(root_ / "tree");
  EXPECT_EQ(remove_tree(root_ / "tree"), std::unexpected(ENOENT));
  std::ofstream(root_ / "file") << "x";
  // A file where the parent folder should be makes opening the parent fail with ENOTDIR, before
  // any removal.
  EXPECT_EQ(remove_tree(root_ / "file" / "tree"), std::unexpected(ENOTDIR));
  // A last component of ".." is refused with EINVAL before anything is opened.
  EXPECT_EQ(remove_tree(root_ / ".."), std::unexpected(EINVAL));
}

}  // namespace
}  // namespace qn
