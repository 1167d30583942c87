/*
 * Compares walk_beneath with the kernel's openat2 RESOLVE_BENEATH on a scratch tree of folders,
 * files and links, some leading outside the top, looping, or chained over 40 and 41 hops. Each
 * result is judged by the device and inode it reached, or by its error number, so two results
 * match only when both open the same object or fail alike. The kernel side is checked only where
 * openat2 answers.
 */
#include "install/beneath_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qn {
namespace {

namespace fs = std::filesystem;

// What a resolution reached: the object's device and inode, or the error number.
std::string reached(const OsResult<UniqueFd>& opened) {
  if (!opened) return "error " + std::to_string(opened.error());
  struct stat st{};
  if (::fstat(opened->get(), &st) != 0) return "fstat failed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Uses lstat, so an expected path that is a link names the link itself, as the cases opening a
// link with O_PATH | O_NOFOLLOW expect.
std::string reached_at(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

OsResult<UniqueFd> kernel_beneath(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // An empty path becomes ".", since walk_beneath takes "" as the root itself.
  const long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(static_cast<int>(fd));
}

class BeneathWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The top holds a/b/f and file; its sibling outside holds victim, which no case may reach.
    char name[] = "/tmp/qn-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    scratch_ = name;
    top_ = scratch_ / "top";
    fs::create_directories(top_ / "a" / "b");
    fs::create_directories(scratch_ / "outside");
    std::ofstream(top_ / "a" / "b" / "f") << "f";
    std::ofstream(top_ / "file") << "file";
    std::ofstream(scratch_ / "outside" / "victim") << "victim";
    link("in", "a/b");
    link("a/up", "../a/b");
    // back climbs from a/b to the top, so a further ".." after it goes above the top and must give
    // EXDEV.
    link("a/b/back", "../..");
    link("out", "../outside");
    // The text alone stays inside until its third "..", which leaves the top only after the link
    // is expanded.
    link("deep-out", "a/b/../../../outside");
    link("abs", (scratch_ / "outside").string());
    link("loop1", "loop2");
    link("loop2", "loop1");
    link("dangling", "a/none");
    link("tofile", "file");
    // Chains of links, each hop to the next, the last to the folder a/b.
    for (int length : {40, 41}) {
      const std::string chain = "chain" + std::to_string(length) + "-";
      for (int i = 0; i < length; ++i) {
        // chain40-0 to chain40-39 lead hop by hop to a/b, so chain40-0/f follows 40 links and is
        // allowed, while chain41-0/f needs 41 and is ELOOP.
        link(chain + std::to_string(i), i + 1 < length ? chain + std::to_string(i + 1) : "a/b");
      }
    }
    root_ = UniqueFd(::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  void link(const std::string& name, const std::string& target) { fs::create_symlink(target, top_ / name); }

  fs::path scratch_;
  fs::path top_;
  UniqueFd root_;
};

TEST_F(BeneathWalk, TakesAndRefusesWhatTheKernelDoes) {
  struct Case {
    std::string path;
    int flags;
    std::string expected;  // a path below the top, or "error N"
  };
  const int kPath = O_PATH;
  const int kFolder = O_PATH | O_DIRECTORY;
  const int kRead = O_RDONLY;
  const auto error = [](int number) { return "error " + std::to_string(number); };
  // A link as the last component with O_NOFOLLOW opens as the link under O_PATH but gives ELOOP
  // for reading, and one 300-byte component exceeds the 255 bytes a name may have.
  const Case cases[] = {
      {"", kFolder, "."},
      {"a/b/f", kRead, "a/b/f"},
      {"./a//b/./f", kRead, "a/b/f"},
      {"in/f", kRead, "a/b/f"},
      {"in", kFolder, "a/b"},
      {"in", kPath | O_NOFOLLOW, "in"},
      {"a/up/f", kRead, "a/b/f"},
      {"a/up/back/a/up/back/file", kRead, "file"},
      {"a/b/../../file", kRead, "file"},
      {"a/../..", kFolder, error(EXDEV)},
      {"a/b/back/..", kFolder, error(EXDEV)},
      {"out/victim", kRead, error(EXDEV)},
      {"deep-out/victim", kRead, error(EXDEV)},
      {"abs/victim", kRead, error(EXDEV)},
      {"abs", kPath | O_NOFOLLOW, "abs"},
      {"loop1/x", kRead, error(ELOOP)},
      {"loop1", kRead, error(ELOOP)},
      {"in/f", kRead | O_NOFOLLOW, "a/b/f"},
      {"in", kRead | O_NOFOLLOW, error(ELOOP)},
      {"dangling/x", kRead, error(ENOENT)},
      {"tofile/x", kRead, error(ENOTDIR)},
      {"file/x", kRead, error(ENOTDIR)},
      {"tofile", kRead, "file"},
      {"chain40-0/f", kRead, "a/b/f"},
      {"chain41-0/f", kRead, error(ELOOP)},
      {"missing/f", kRead, error(ENOENT)},
      {std::string(300, 'n'), kRead, error(ENAMETOOLONG)},
  };
  // On kernels without openat2, or where it is refused, only the walk is checked.
  const bool kernel = kernel_beneath(root_.get(), "", kFolder).has_value();
  for (const Case& c : cases) {
    const std::string expected =
        c.expected.starts_with("error ") ? c.expected : reached_at(top_ / c.expected);
    EXPECT_EQ(reached(walk_beneath(root_.get(), c.path, c.flags)), expected) << c.path;
    if (kernel) {
      EXPECT_EQ(reached(kernel_beneath(root_.get(), c.path, c.flags)), expected) << c.path << " (kernel)";
    }
  }
}

TEST_F(BeneathWalk, ClimbsFarBackAndRefusesAPathTooLongForTheKernel) {
  // 60 levels down (more than the walk keeps descriptors for), then a link all the way back up.
  std::string down;
  // Sixty levels exceed the 16 descriptors the walk keeps, so home's sixty ".." force climb to
  // reopen folders from the nearest one kept; away then goes one level above the top.
  for (int i = 0; i < 60; ++i) down += "d/";
  fs::create_directories(top_ / down);
  std::string up;
  for (int i = 0; i < 60; ++i) up += "../";
  fs::create_symlink(up + "a/b", top_ / down / "home");
  EXPECT_EQ(reached(walk_beneath(root_.get(), down + "home/f", O_RDONLY)), reached_at(top_ / "a/b/f"));
  fs::create_symlink(up + "../outside", top_ / down / "away");
  EXPECT_EQ(reached(walk_beneath(root_.get(), down + "away/victim", O_RDONLY)), "error " + std::to_string(EXDEV));

  std::string long_path;
  while (long_path.size() < 4096) long_path += "a/b/back/";
  EXPECT_EQ(reached(walk_beneath(root_.get(), long_path, O_PATH)), "error " + std::to_string(ENAMETOOLONG));
}

}  // namespace
}  // namespace qn
