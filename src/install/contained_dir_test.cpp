#include "install/contained_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "install/remove_tree.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(PathFits, KeepsToTheKernelsLimits) {
  EXPECT_TRUE(path_fits("a/b/c"));
  EXPECT_TRUE(path_fits(std::string(255, 'n')));
  EXPECT_FALSE(path_fits(std::string(256, 'n')));
  std::string long_path;
  while (long_path.size() < 4096) long_path += "abcdefghi/";
  EXPECT_FALSE(path_fits(long_path));
}

// A relative path of exactly `bytes` bytes: names of at most 200 bytes of `letter`.
std::string spelled(std::size_t bytes, char letter) {
  std::string path;
  while (bytes - path.size() > 200) path += std::string(std::min<std::size_t>(200, bytes - path.size() - 2), letter) + "/";
  path += std::string(bytes - path.size(), letter);
  return path;
}

// The length of the absolute path of what `fd` opens, as the kernel names it; -1 when it can't.
long kernel_length(int fd) {
  char path[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n < 0 || n == static_cast<ssize_t>(sizeof path) ? -1 : static_cast<long>(n);
}

// What `open_beneath` finds at `relative`, not following a last link: "found" or the error.
std::string found(const ContainedDir& into, const std::string& relative) {
  auto opened = into.open_beneath(relative, O_PATH | O_NOFOLLOW);
  return opened ? "found" : "error " + std::to_string(opened.error());
}

const std::string kTooLong = "error " + std::to_string(ENAMETOOLONG);

// Both ways of resolving: openat2 (false) and the component walk (true).
class PlaceLength : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ContainedDir::force_component_walk(GetParam());
    char name[] = "/tmp/qn-place-length-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    scratch_ = name;
    top_ = scratch_ / "top";
    fs::create_directories(top_);
  }
  void TearDown() override {
    ContainedDir::force_component_walk(false);
    (void)remove_tree(scratch_);
  }

  ContainedDir open_top() const {
    auto into = ContainedDir::open(top_);
    EXPECT_TRUE(into.has_value());
    return std::move(*into);
  }

  // A place for a file at `relative`, created there: the kernel's length of the new file, or
  // the error.
  static std::string file_at(ContainedDir& into, const std::string& relative) {
    auto place = into.place(relative);
    if (!place) return "error " + std::to_string(place.error());
    auto file = create_fresh_file(place->folder, place->name, 0600);
    if (!file) return "create failed " + std::to_string(file.error());
    return "length " + std::to_string(kernel_length(file->get()));
  }

  // The folder at `relative`, created: the kernel's length of it, or the error.
  static std::string folder_at(ContainedDir& into, const std::string& relative) {
    auto folder = into.open_folder(relative, /*create=*/true);
    if (!folder) return "error " + std::to_string(folder.error());
    return "length " + std::to_string(kernel_length(folder->get()));
  }

  fs::path scratch_, top_;
};

TEST_P(PlaceLength, TheTopIsMeasuredAsTheKernelNamesIt) {
  fs::create_directory_symlink(".", scratch_ / "again");
  // Reached through a link: the length is the real path's, not the one spelled.
  auto into = ContainedDir::open(scratch_ / "again" / "again" / "top");
  ASSERT_TRUE(into.has_value());
  EXPECT_EQ(into->length(), fs::canonical(top_).string().size());
}

TEST_P(PlaceLength, APlaceAtTheLimitIsGivenAndOneByteMoreIsNot) {
  ContainedDir setup = open_top();
  const std::size_t top = setup.length();
  // "l" leads 301 bytes further down, "l2" to "l", "l/up" back to the top.
  const std::string real = "real/" + spelled(296, 'r');
  ASSERT_TRUE(setup.open_folder(real, true).has_value());
  ASSERT_EQ(::symlinkat(real.c_str(), setup.fd(), "l"), 0);
  ASSERT_EQ(::symlinkat("l", setup.fd(), "l2"), 0);
  std::string back;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(std::count(real.begin(), real.end(), '/')); ++i) back += "../";
  ASSERT_EQ(::symlinkat(back.c_str(), setup.fd(), (real + "/up").c_str()), 0);
  const std::size_t linked = top + 1 + real.size();

  struct Way {
    const char* what;
    std::string prefix;  // spelled in front of the place
    std::size_t folder;  // the real length of the folder it leads to
  };
  const Way ways[] = {
      {"named plainly", "", top},
      {"through a link", "l/", linked},
      {"through a link to a link", "l2/", linked},
      {"through a link and back by ..", "l/../", top},
      {"down a link and up a link inside it", "l/up/", top},
      {"down a folder, back by .. and through a link", "real/../l/", linked},
  };
  char letter = 'a';
  for (const Way& way : ways) {
    const std::size_t room = kLongestPlace - way.folder - 1;  // bytes after the prefix
    for (const bool as_folder : {false, true}) {
      const std::string what = std::string(way.what) + (as_folder ? ", a folder" : ", a file");
      const std::string exact = way.prefix + spelled(room, letter);
      const std::string over = way.prefix + spelled(room + 1, static_cast<char>(letter + 1));
      const std::string near = way.prefix + "n" + letter;
      letter = static_cast<char>(letter + 2);
      // Twice, each time by a writer of its own: first the folders are made, then found.
      for (const int round : {1, 2}) {
        ContainedDir into = open_top();
        const auto make = [&](const std::string& relative) {
          return as_folder ? folder_at(into, relative) : file_at(into, relative);
        };
        EXPECT_EQ(make(exact), "length " + std::to_string(kLongestPlace)) << what << ", round " << round;
        EXPECT_EQ(make(over), kTooLong) << what << ", round " << round;
        EXPECT_EQ(found(into, over), "error " + std::to_string(ENOENT)) << what << ", round " << round;
        // The same writer again, after a place elsewhere: what it keeps holds the right length.
        EXPECT_EQ(make(near), "length " + std::to_string(way.folder + 3)) << what << ", round " << round;
        EXPECT_EQ(make(over), kTooLong) << what << ", round " << round;
        EXPECT_EQ(make(exact), "length " + std::to_string(kLongestPlace)) << what << ", round " << round;
      }
    }
  }
}

TEST_P(PlaceLength, AFolderTooDeepIsNeverMadeEvenWhenDotDotComesBack) {
  ContainedDir into = open_top();
  const std::size_t room = kLongestPlace - into.length() - 1;
  const std::string passed = spelled(room + 1, 'p');
  EXPECT_EQ(file_at(into, passed + "/../f"), kTooLong);
  EXPECT_EQ(folder_at(into, passed + "/../d"), kTooLong);
  EXPECT_EQ(found(into, passed), "error " + std::to_string(ENOENT));
  // One byte less, and the same paths are made.
  const std::string shorter = spelled(room, 'q');
  EXPECT_EQ(file_at(into, shorter + "/../f"), "length " + std::to_string(into.length() + 1 + shorter.rfind('/') + 2));
}

TEST_P(PlaceLength, AFolderTheKernelCannotNameTakesNothing) {
  // Made beside the writer, each folder relative to the last: a real path of about 4,300 bytes,
  // reached by a link at the top to a link halfway down.
  ContainedDir into = open_top();
  std::string first, second;
  UniqueFd at(::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (into.length() + 2 + first.size() + second.size() <= kLongestPlace + 200) {
    std::string& chain = first.size() < 2000 ? first : second;
    const std::string name = "c" + std::to_string(first.size() + second.size()) + std::string(190, 'c');
    ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
    at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    chain += (chain.empty() ? "" : "/") + name;
  }
  ASSERT_EQ(kernel_length(at.get()), -1);
  ASSERT_EQ(::symlinkat(first.c_str(), into.fd(), "half"), 0);
  ASSERT_EQ(::symlinkat(("half/" + second).c_str(), into.fd(), "far"), 0);
  EXPECT_EQ(folder_at(into, "far"), kTooLong);
  EXPECT_EQ(folder_at(into, "far/new"), kTooLong);
  EXPECT_EQ(file_at(into, "far/f"), kTooLong);
  EXPECT_EQ(found(into, "far/new"), "error " + std::to_string(ENOENT));
  EXPECT_EQ(found(into, "far/f"), "error " + std::to_string(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(Resolution, PlaceLength, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
}  // namespace qn
