// Entries whose place, links followed, is deeper than a path can name, through the built
// launcher's --update on every kernel shape: each is refused as a bad archive naming the entry,
// with the installed game kept, and cheaply. Links let a tiny archive stack chains of folders
// into a real depth of tens of thousands, and every change the confined child makes there costs
// that depth in the kernel's checks; refused at the limit, each step costs a bounded amount.
// A place exactly at the limit installs, and so do long chains of new folders, each exactly as
// the archive has it. The processor time of the launcher and its child
// (wait4) is printed for each; it is bounded only where the cost would grow with the square of
// the depth (the goals live in bench/install/deep_walk.py).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "installed_game.h"
#include "platform/fs/unique_fd.h"
#include "platform/text/terminal_text.h"
#include "support/kernel_shape.h"
#include "support/tar_builder.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::TarItem;

// The length of the absolute path of "game.new" in every case: the data directory's name is
// padded to it, so that each entry's place has a known length.
constexpr std::size_t kStagingLength = 100;
// The longest absolute path a program can open by name (PATH_MAX holds the NUL).
constexpr std::size_t kLongest = 4095;
constexpr const char* kGame = "#!/bin/sh\necho game\n";
const std::string kBeyond = "its place in the build, links followed, is longer than a path can name";
// Far above what a refusal at the limit costs, far below what the deepest shapes cost when each
// step pays the whole depth (tens of seconds).
constexpr double kQuadraticBoundSeconds = 10.0;

// `levels` folders "c" nested, as a relative path.
std::string chain(std::size_t levels) {
  std::string path = "c";
  for (std::size_t i = 1; i < levels; ++i) path += "/c";
  return path;
}

// A name of exactly `length` bytes: "f", then `index` padded with zeros.
std::string numbered(std::size_t index, std::size_t length) {
  std::string digits = std::to_string(index);
  return "f" + std::string(length - 1 - digits.size(), '0') + digits;
}

// Links stacked on chains: a chain of `levels` folders, then `links` times a link "lK" to the
// bottom of the last chain and a file through it at the bottom of a new chain as deep again
// below (real depth levels * (links + 1)); then, when `tail` is not 0, a file `tail` new folders
// below the last link.
std::vector<TarItem> stacked_links(int links, std::size_t levels, std::size_t tail) {
  const std::string run = chain(levels);
  std::vector<TarItem> items{test::tar_file("quor-nelith", kGame, 0755), test::tar_file(run + "/end", "e")};
  for (int k = 1; k <= links; ++k) {
    const std::string link = "l" + std::to_string(k);
    items.push_back(test::tar_symlink(link, k == 1 ? run : "l" + std::to_string(k - 1) + "/" + run));
    items.push_back(test::tar_file(link + "/" + run + "/end", "e"));
  }
  if (tail > 0) {
    std::string folders;
    for (std::size_t i = 0; i < tail; ++i) folders += "n" + std::to_string(i) + "/";
    items.push_back(test::tar_file("l" + std::to_string(links) + "/" + folders + "f", "f"));
  }
  return items;
}

// The folder "c/…/c" of kBottomLevels levels ends kBottom bytes deep in game.new: a name of
// kNameAtLimit bytes there is at the limit.
constexpr std::size_t kBottom = kLongest - 15;
constexpr std::size_t kBottomLevels = (kBottom - kStagingLength) / 2;
constexpr std::size_t kNameAtLimit = kLongest - kBottom - 1;
static_assert(kStagingLength + 2 * kBottomLevels == kBottom);

// That folder, a file in it and the link "l" to it.
std::vector<TarItem> linked_folder() {
  const std::string run = chain(kBottomLevels);
  return {test::tar_file("quor-nelith", kGame, 0755), test::tar_file(run + "/first", "1"), test::tar_symlink("l", run)};
}

// A place in that folder named plainly: at the limit, or a byte beyond.
const std::string kPlain = chain(kBottomLevels) + "/" + numbered(0, kNameAtLimit);
const std::string kPlainOver = chain(kBottomLevels) + "/" + numbered(1, kNameAtLimit + 1);

// What the launcher prints when it refuses `entry` of a tar archive for its depth.
std::string refusal(const std::string& entry) {
  return "error: " + terminal_text("Bad archive: failed to unpack `" + entry + "`: " + kBeyond) + "\n";
}

struct DeepShape {
  std::string what;
  std::string archive;
  std::string file = "game.tgz";
  std::string err{};        // empty: it installs
  std::string installed{};  // then: this entry (relative to the build) holds `content`, or is a
  std::string content{};    // folder when `content` is empty
  bool quadratic = false;   // whether each step would pay the whole depth without the limit
  // When set: "" when the installed build (its folder given) is exactly as expected.
  std::function<std::string(const fs::path&)> differences{};
};

std::string tgz(const std::vector<TarItem>& items) { return test::gzip_member(test::tar_bytes(items)); }

class DeepPlace : public test::InstalledGame {
 protected:
  void SetUp() override {
    InstalledGame::SetUp();
    // A data directory named so that ".../game.new" is kStagingLength bytes long.
    const std::string root = fs::canonical(root_).string();
    const std::size_t fixed = root.size() + 1 + std::string("/game.new").size();
    ASSERT_LT(fixed, kStagingLength) << "the scratch folder's path is too long: " << root;
    (void)fs::remove_all(home_);
    home_ = root + "/" + std::string(kStagingLength - fixed, 'h');
    reset();
    ASSERT_EQ((fs::canonical(home_) / "game.new").string().size(), kStagingLength);
  }

  // Runs `shape` on each kernel shape and checks its outcome.
  void check(const DeepShape& shape) {
    for (const test::KernelShape kernel : test::kKernelShapes) {
      const std::string label = shape.what + " (" + std::string(test::kernel_shape_name(kernel)) + ")";
      reset();
      publish(shape.archive, shape.file);
      const auto r = update(test::kernel_shape_wrapper(kernel));
      const double cpu = static_cast<double>(r.cpu_us) / 1e6;
      std::printf("[ cpu ] %-62s %6zu bytes  %6.2f s of processor time (launcher and child), exit %d\n",
                  label.c_str(), shape.archive.size(), cpu, r.exit_code);
      if (shape.err.empty()) {
        EXPECT_EQ(r.exit_code, 0) << label << "\n" << r.err;
        EXPECT_EQ(r.err, "") << label;
        if (shape.content.empty()) {
          EXPECT_TRUE(fs::is_directory(home_ / "game" / shape.installed)) << label;
        } else {
          EXPECT_EQ(test::read_bytes(home_ / "game" / shape.installed), shape.content) << label;
        }
        EXPECT_EQ(test::read_bytes(home_ / "game" / "quor-nelith"), kGame) << label;
        EXPECT_FALSE(fs::exists(home_ / "game.new")) << label;
        if (shape.differences) {
          EXPECT_EQ(shape.differences(home_ / "game"), "") << label;
        }
      } else {
        EXPECT_EQ(r.exit_code, 1) << label;
        EXPECT_EQ(r.err, shape.err) << label;
        expect_nothing_changed(label);
      }
      if (shape.quadratic) {
        EXPECT_LT(cpu, kQuadraticBoundSeconds) << label;
      }
    }
  }
};

// The names in the folder open on `fd`, sorted; "?" when it cannot be listed.
std::vector<std::string> names_in(int fd) {
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return {"?"};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// "" when `game` holds exactly the game and, for each of `tops`, that folder with `levels` - 1
// folders "c" nested below it and the file "f" (holding "f") in the last; every folder with the
// mode an unpacked folder gets under the current mask. Else the first difference. Walked one
// folder at a time by descriptors, each path far shorter than the tree is deep.
std::string chains_differ(const fs::path& game, const std::vector<std::string>& tops, std::size_t levels) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t mode = 0755 & ~mask;
  const UniqueFd build(::open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> expected = tops;
  expected.push_back("quor-nelith");
  std::sort(expected.begin(), expected.end());
  if (names_in(build.get()) != expected) return "the build's top holds other names";
  for (const std::string& top : tops) {
    UniqueFd folder(::openat(build.get(), top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (std::size_t level = 1; level <= levels; ++level) {
      const std::string where = top + " at level " + std::to_string(level);
      struct stat st{};
      if (!folder || ::fstat(folder.get(), &st) != 0) return where + ": no folder";
      if ((st.st_mode & 07777) != mode) return where + ": mode " + std::to_string(st.st_mode & 07777);
      const std::string next = level < levels ? "c" : "f";
      if (names_in(folder.get()) != std::vector<std::string>{next}) return where + ": other names than " + next;
      if (level < levels) folder.reset(::openat(folder.get(), "c", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    const UniqueFd file(::openat(folder.get(), "f", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    char content[4] = {};
    if (!file || ::read(file.get(), content, sizeof content) != 1 || content[0] != 'f') return top + ": no file f";
  }
  return "";
}

TEST_F(DeepPlace, StackedLinksAreRefusedAtTheLimit) {
  // With game.new 100 bytes long, the second chain of each reaches past 4,095 bytes.
  const DeepShape shapes[] = {
      {"20 links on 1,000-level chains (real depth 21,000)", tgz(stacked_links(20, 1000, 0)), "game.tgz",
       refusal("l1/" + chain(1000) + "/end"), "", "", true},
      {"5 links on 1,990-level chains, then 20 new folders", tgz(stacked_links(5, 1990, 20)), "game.tgz",
       refusal("l1/" + chain(1990) + "/end"), "", "", true},
  };
  for (const auto& shape : shapes) check(shape);
}

TEST_F(DeepPlace, APlaceAtTheLimitInstallsAndOneByteMoreIsRefused) {
  const auto through_link = [&](std::vector<TarItem> extra) {
    std::vector<TarItem> items = linked_folder();
    items.insert(items.end(), extra.begin(), extra.end());
    return tgz(items);
  };
  const std::string exact = numbered(0, kNameAtLimit);
  const std::string over = numbered(1, kNameAtLimit + 1);
  // Many files at the limit through the link, then one a byte longer.
  std::vector<TarItem> many;
  for (std::size_t i = 0; i < 2000; ++i) many.push_back(test::tar_file("l/" + numbered(i, kNameAtLimit), "m"));
  std::vector<TarItem> many_then_over = many;
  many_then_over.push_back(test::tar_file("l/" + over, "o"));
  const TarItem game = test::tar_file("quor-nelith", kGame, 0755);

  const DeepShape shapes[] = {
      {"a file at the limit through a link", through_link({test::tar_file("l/" + exact, "x")}), "game.tgz", "",
       "l/" + exact, "x"},
      {"a file a byte beyond through a link", through_link({test::tar_file("l/" + over, "x")}), "game.tgz",
       refusal("l/" + over)},
      {"2,000 files at the limit through a link", through_link(many), "game.tgz", "", "l/" + numbered(1999, kNameAtLimit),
       "m"},
      {"2,000 files at the limit, then one a byte beyond", through_link(many_then_over), "game.tgz",
       refusal("l/" + over)},
      {"a folder at the limit through a link", through_link({test::tar_folder("l/" + exact)}), "game.tgz", "",
       "l/" + exact},
      {"a folder a byte beyond through a link", through_link({test::tar_folder("l/" + over)}), "game.tgz",
       refusal("l/" + over)},
      {"a link a byte beyond through a link", through_link({test::tar_symlink("l/" + over, "first")}), "game.tgz",
       refusal("l/" + over)},
      {"a hard link at the limit through a link", through_link({test::tar_hardlink("l/" + exact, "quor-nelith")}),
       "game.tgz", "", "l/" + exact, kGame},
      {"a hard link a byte beyond through a link", through_link({test::tar_hardlink("l/" + over, "quor-nelith")}),
       "game.tgz", refusal("l/" + over)},
      {"a file at the limit named plainly", tgz({game, test::tar_file(kPlain, "p")}), "game.tgz", "", kPlain, "p"},
      {"a file a byte beyond named plainly", tgz({game, test::tar_file(kPlainOver, "q")}), "game.tgz",
       refusal(kPlainOver)},
  };
  for (const auto& shape : shapes) check(shape);
}

TEST_F(DeepPlace, FreshChainsInstallExactlyAsTheArchiveHasThem) {
  // Ten entries, each a file at the bottom of 1,980 new folders of its own: every folder of a
  // chain is new, and the deepest place is 4,065 bytes long.
  constexpr std::size_t kLevels = 1980;
  std::vector<TarItem> items{test::tar_file("quor-nelith", kGame, 0755)};
  std::vector<std::string> tops;
  for (int i = 0; i < 10; ++i) {
    tops.push_back("a" + std::to_string(i));
    items.push_back(test::tar_file(tops.back() + "/" + chain(kLevels) + "/f", "f"));
  }
  DeepShape shape{"10 chains of 1,980 new folders", tgz(items)};
  shape.installed = "a9/" + chain(kLevels) + "/f";
  shape.content = "f";
  shape.differences = [&](const fs::path& game) { return chains_differ(game, tops, kLevels + 1); };
  check(shape);
}

TEST_F(DeepPlace, ZipKeepsTheSystemsTextForAPlaceBeyondTheLimit) {
  // ZIP has no links: a place is as long as its name.
  const auto zip = [this](const std::vector<test::ZipItem>& items) {
    const fs::path path = root_ / "built.zip";
    EXPECT_TRUE(test::write_zip(path, items));
    return test::read_bytes(path);
  };
  const test::ZipItem game = test::unix_file("quor-nelith", kGame, 0100755);
  const DeepShape shapes[] = {
      {"a ZIP file at the limit", zip({game, test::unix_file(kPlain, "p", 0100644)}), "game.zip", "", kPlain, "p"},
      {"a ZIP file a byte beyond", zip({game, test::unix_file(kPlainOver, "q", 0100644)}), "game.zip",
       "error: File name too long (os error 36)\n"},
      {"a ZIP folder a byte beyond", zip({game, test::zip_folder(kPlainOver + "/")}), "game.zip",
       "error: File name too long (os error 36)\n"},
  };
  for (const auto& shape : shapes) check(shape);
}

}  // namespace
}  // namespace qn
