#include "install/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

// Listings of one folder before entries that keep coming in count as something that stayed.
constexpr int kMaxListings = 4;

// One folder on the way down from the top.
struct Level {
  std::string name;  // its name in the folder above
  dev_t device = 0;
  ino_t inode = 0;
  DIR* listing = nullptr;  // open, or null while its descriptor is given back
  int listings = 1;
};

// How many descriptors one removal may hold: a share of the process's limit, at least 4.
std::size_t descriptor_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 128;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 4, 128);
}

bool same_folder(const Level& opened, const Level& recorded) {
  return opened.device == recorded.device && opened.inode == recorded.inode;
}

// Opens the folder `name` in `folder` for listing, never through a link, and gives its owner
// read, write and search rights. A folder the owner cannot read is opened up first through a
// descriptor that pins it, and must still be that folder once opened for reading.
OsResult<Level> open_level(int folder, const std::string& name) {
  constexpr int kListing = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(folder, name.c_str(), kListing));
  struct stat st{};
  if (!fd && errno == EACCES) {
    UniqueFd pinned(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!pinned || ::fstat(pinned.get(), &st) != 0) return std::unexpected(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(pinned.get());
    if (::chmod(self.c_str(), (st.st_mode & 07777) | 0700) != 0) return std::unexpected(EACCES);
    fd.reset(::openat(folder, name.c_str(), kListing));
    if (!fd) return std::unexpected(errno);
    struct stat opened{};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(errno);
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return std::unexpected(EXDEV);
  }
  if (!fd) return std::unexpected(errno);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if ((st.st_mode & 0700) != 0700) (void)::fchmod(fd.get(), (st.st_mode & 07777) | 0700);
  DIR* listing = ::fdopendir(fd.get());
  if (listing == nullptr) return std::unexpected(errno);
  fd.release();
  return Level{name, st.st_dev, st.st_ino, listing};
}

// Depth first. Below the deepest level `d`, descriptors stay open for the `window_` levels just
// above it and for the levels `d` rounded down to a multiple of each power of two: about
// log2(d) more, and climbing back reopens each level O(log d) times on average.
class TreeRemoval {
 public:
  TreeRemoval(int parent, std::size_t budget) : parent_(parent), window_(std::max<std::size_t>(budget / 2, 1)) {}
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;
  ~TreeRemoval() {
    for (Level& level : levels_) close(level);
  }

  // `unlinked`: why `name` could not be unlinked, returned when it is no folder after all.
  OsResult<void> run(const std::string& name, int unlinked) {
    auto top = open_level(parent_, name);
    if (!top) return std::unexpected(top.error() == ENOTDIR || top.error() == ELOOP ? unlinked : top.error());
    levels_.push_back(std::move(*top));
    while (!levels_.empty()) {
      Level& current = levels_.back();
      errno = 0;
      const dirent* entry = ::readdir(current.listing);
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(errno);
        if (auto done = finish_deepest(); !done) return done;
        continue;
      }
      const std::string child = entry->d_name;
      if (child == "." || child == "..") continue;
      const int folder = ::dirfd(current.listing);
      int refused = 0;  // why it could not be unlinked, when tried
      if (entry->d_type != DT_DIR) {
        if (::unlinkat(folder, child.c_str(), 0) == 0 || errno == ENOENT) continue;
        refused = errno;
        if (refused != EISDIR && refused != EPERM) return std::unexpected(refused);
      }
      auto level = open_level(folder, child);
      if (!level) {
        if (level.error() == ENOENT) continue;
        // Not a folder after all (EPERM: a file that may not be removed).
        if (refused != 0 && (level.error() == ENOTDIR || level.error() == ELOOP)) return std::unexpected(refused);
        return std::unexpected(level.error());
      }
      descend(std::move(*level));
    }
    return {};
  }

 private:
  static void close(Level& level) {
    if (level.listing != nullptr) ::closedir(level.listing);
    level.listing = nullptr;
  }

  // Whether level `index` keeps its descriptor while `deepest` is the deepest level.
  bool keeps(std::size_t index, std::size_t deepest) const {
    if (index == 0 || index + window_ > deepest) return true;
    const std::size_t unit = index & (~index + 1);  // the lowest power of two in it
    return deepest / unit * unit == index;
  }

  void close_unless_kept(std::size_t index, std::size_t deepest) {
    if (index > 0 && index < deepest && !keeps(index, deepest)) close(levels_[index]);
  }

  void descend(Level level) {
    levels_.push_back(std::move(level));
    const std::size_t deepest = levels_.size() - 1;
    // What the level above kept and this one does not: the one leaving the window, and the
    // multiples that rounding down now lands above.
    if (deepest > window_) close_unless_kept(deepest - window_, deepest);
    for (std::size_t unit = 1; unit <= deepest && deepest % unit == 0; unit *= 2) {
      close_unless_kept(deepest - unit, deepest);
    }
  }

  // The listing of level `index`, opened again from its nearest open ancestor when it was
  // given back, each folder on the way proven by device and inode.
  OsResult<int> folder_at(std::size_t index) {
    if (levels_[index].listing != nullptr) return ::dirfd(levels_[index].listing);
    std::size_t from = index;
    while (levels_[from].listing == nullptr) --from;  // level 0 is always open
    for (std::size_t i = from + 1; i <= index; ++i) {
      auto level = open_level(::dirfd(levels_[i - 1].listing), levels_[i].name);
      if (!level) return std::unexpected(level.error() == ENOENT ? EXDEV : level.error());
      if (!same_folder(*level, levels_[i])) {
        close(*level);
        return std::unexpected(EXDEV);
      }
      levels_[i].listing = level->listing;
      if (i > from + 1) close_unless_kept(i - 1, index);
    }
    return ::dirfd(levels_[index].listing);
  }

  // The deepest folder was listed to its end: remove it from the folder above, or list it once
  // more when entries came in meanwhile.
  OsResult<void> finish_deepest() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    close(done);
    OsResult<int> above = levels_.empty() ? OsResult<int>(parent_) : folder_at(levels_.size() - 1);
    if (!above) return std::unexpected(above.error());
    if (::unlinkat(*above, done.name.c_str(), AT_REMOVEDIR) == 0) return {};
    if (errno == ENOENT && !levels_.empty()) return {};  // moved away: what it holds is not ours
    if ((errno != ENOTEMPTY && errno != EEXIST) || done.listings >= kMaxListings) return std::unexpected(errno);
    auto again = open_level(*above, done.name);
    if (!again) return std::unexpected(again.error());
    if (!same_folder(*again, done)) {
      close(*again);
      return std::unexpected(EXDEV);
    }
    done.listing = again->listing;
    ++done.listings;
    descend(std::move(done));
    return {};
  }

  int parent_;
  std::size_t window_;
  std::vector<Level> levels_;
};

}  // namespace

OsResult<void> remove_tree_at(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
  const int unlinked = errno;
  if (unlinked != EISDIR && unlinked != EPERM) return std::unexpected(unlinked);
  TreeRemoval removal(parent, descriptor_budget());
  return removal.run(name, unlinked);
}

OsResult<void> remove_tree(const std::filesystem::path& path) {
  const auto name = path.filename();
  auto parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  return remove_tree_at(folder.get(), name.string());
}

}  // namespace qn
