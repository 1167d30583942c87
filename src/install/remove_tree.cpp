#include "install/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fs/file_io.h"
#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

// Listings of one folder before entries that keep coming in count as something that stayed.
constexpr int kMaxListings = 4;
// Levels open at most: deeper folders are moved up to the top first.
constexpr std::size_t kMaxLevels = 16;
// Fresh names tried for one folder moved up before giving up.
constexpr int kMaxNameTries = 64;

// One folder on the way down from the top, open for listing.
struct Level {
  std::string name;  // its name in the folder above
  dev_t device = 0;
  ino_t inode = 0;
  DIR* listing = nullptr;
  int listings = 1;
};

// How many levels one removal keeps open: a share of the process's descriptor limit, 4 to 16.
std::size_t level_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxLevels;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 4, kMaxLevels);
}

void close(Level& level) {
  if (level.listing != nullptr) ::closedir(level.listing);
  level.listing = nullptr;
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
    if (::chmod(descriptor_path(pinned.get()).c_str(), (st.st_mode & 07777) | 0700) != 0) return std::unexpected(EACCES);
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

// Depth first, at most `max_levels_` levels open, the top always among them.
class TreeRemoval {
 public:
  TreeRemoval(int parent, std::size_t max_levels) : parent_(parent), max_levels_(max_levels) {}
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
      errno = 0;
      const dirent* entry = ::readdir(levels_.back().listing);
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(errno);
        const auto descended = descend_into_moved();
        if (!descended) return std::unexpected(descended.error());
        if (*descended) continue;
        if (auto done = finish_deepest(); !done) return done;
        continue;
      }
      const std::string child = entry->d_name;
      if (child == "." || child == "..") continue;
      if (auto taken = take(child, entry->d_type); !taken) return taken;
    }
    return {};
  }

 private:
  int top() const { return ::dirfd(levels_.front().listing); }

  // Removes a non-folder `child` of the deepest level, or goes down into it (or moves it up to
  // the top when the deepest level is as deep as the removal goes).
  OsResult<void> take(const std::string& child, unsigned char type) {
    const int folder = ::dirfd(levels_.back().listing);
    int refused = 0;  // why it could not be unlinked, when tried
    if (type != DT_DIR) {
      if (::unlinkat(folder, child.c_str(), 0) == 0 || errno == ENOENT) return {};
      refused = errno;
      if (refused != EISDIR && refused != EPERM) return std::unexpected(refused);
    }
    if (levels_.size() >= max_levels_) return move_to_top(folder, child);
    auto level = open_level(folder, child);
    if (!level) {
      if (level.error() == ENOENT) return {};
      // Not a folder after all (EPERM: a file that may not be removed).
      if (refused != 0 && (level.error() == ENOTDIR || level.error() == ELOOP)) return std::unexpected(refused);
      return std::unexpected(level.error());
    }
    levels_.push_back(std::move(*level));
    return {};
  }

  // Moves the folder `child` of `folder` to the top under a fresh name, to be emptied from there.
  OsResult<void> move_to_top(int folder, const std::string& child) {
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
      const std::string fresh = ".removing-" + std::to_string(++moves_);
      int moved = ::renameat2(folder, child.c_str(), top(), fresh.c_str(), RENAME_NOREPLACE);
      // A file system without the flag: a plain rename replaces at most an empty folder of the
      // tree, which was to go anyway.
      if (moved != 0 && errno == EINVAL) moved = ::renameat(folder, child.c_str(), top(), fresh.c_str());
      if (moved == 0) {
        moved_.push_back(fresh);
        return {};
      }
      if (errno == ENOENT) return {};  // gone meanwhile
      if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
  }

  // Once the top alone is open and listed to its end: goes down into a folder moved up, if one
  // is left. Whether it did.
  OsResult<bool> descend_into_moved() {
    while (levels_.size() == 1 && !moved_.empty()) {
      const std::string name = std::move(moved_.back());
      moved_.pop_back();
      auto level = open_level(top(), name);
      if (!level && level.error() == ENOENT) continue;  // listed and removed with the top already
      if (!level) return std::unexpected(level.error());
      levels_.push_back(std::move(*level));
      return true;
    }
    return false;
  }

  // The deepest folder was listed to its end: remove it from the folder above, or list it once
  // more when entries came in meanwhile.
  OsResult<void> finish_deepest() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    close(done);
    const int above = levels_.empty() ? parent_ : ::dirfd(levels_.back().listing);
    if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) == 0) return {};
    if (errno == ENOENT && !levels_.empty()) return {};  // moved away: what it holds is not ours
    if ((errno != ENOTEMPTY && errno != EEXIST) || done.listings >= kMaxListings) return std::unexpected(errno);
    auto again = open_level(above, done.name);
    if (!again) return std::unexpected(again.error());
    if (again->device != done.device || again->inode != done.inode) {
      close(*again);
      return std::unexpected(EXDEV);
    }
    again->listings = done.listings + 1;
    levels_.push_back(std::move(*again));
    return {};
  }

  int parent_;
  std::size_t max_levels_;
  std::vector<Level> levels_;
  std::vector<std::string> moved_;  // folders moved up to the top and not yet gone into
  unsigned long moves_ = 0;
};

}  // namespace

OsResult<void> remove_tree_at(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
  const int unlinked = errno;
  if (unlinked != EISDIR && unlinked != EPERM) return std::unexpected(unlinked);
  TreeRemoval removal(parent, level_budget());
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
