#include "install/contained_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <span>
#include <vector>

#include "install/beneath_walk.h"
#include "install/folder_run.h"
#include "install/path_components.h"
#include "install/unpack_mode.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

std::atomic<bool> g_walk_forced{false};
std::atomic<int> g_openat2_state{0};  // 0 unknown, 1 present, -1 missing or refused
// Descriptors the trail keeps: enough for siblings and cousins of the last path.
constexpr std::size_t kTrailFds = 8;

std::string joined(const std::vector<std::string_view>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

OsResult<UniqueFd> openat2_beneath(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* text = path.empty() ? "." : path.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, text, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != EAGAIN && errno != EINTR) return std::unexpected(errno);  // EAGAIN: a rename raced
  }
  return std::unexpected(EAGAIN);
}

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Past any length a path can have.
constexpr std::size_t kUnnameable = kLongestPlace + 1;

// The length of the absolute path of what `fd` opens, links resolved, as the kernel names it
// (d_path); kUnnameable when it cannot within PATH_MAX.
OsResult<std::size_t> named_length(int fd) {
  const auto path = kernel_path(fd);
  if (!path && path.error() == ENAMETOOLONG) return kUnnameable;
  if (!path) return std::unexpected(path.error());
  return std::min(path->size(), kUnnameable);
}

// The length of `name` in a folder whose absolute path is `folder` bytes long.
std::size_t length_below(std::size_t folder, std::string_view name) { return folder + 1 + name.size(); }

bool nameable(std::size_t length) { return length <= kLongestPlace; }

// Opens `relative` beneath `folder` the contained way: openat2, or the component walk.
OsResult<UniqueFd> beneath(int folder, std::string_view relative, int flags) {
  if (ContainedDir::kernel_resolves()) return openat2_beneath(folder, std::string(relative), flags);
  return walk_beneath(folder, relative, flags);
}

// The folder that the link `name` in `folder` leads to, when it stays beneath `folder`.
OsResult<UniqueFd> open_link_beneath(int folder, const std::string& name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(folder, name.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::unexpected(EINVAL);
  return beneath(folder, std::string_view(target, static_cast<std::size_t>(length)), O_PATH | O_DIRECTORY);
}

}  // namespace

bool path_fits(std::string_view relative) {
  if (relative.size() >= PATH_MAX) return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

bool ContainedDir::kernel_resolves() {
  if (g_walk_forced.load()) return false;
  if (g_openat2_state.load() == 0) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    // Some container runtimes filter the call with EPERM rather than ENOSYS.
    g_openat2_state.store(fd < 0 && (errno == ENOSYS || errno == EPERM) ? -1 : 1);
  }
  return g_openat2_state.load() > 0;
}

void ContainedDir::force_component_walk(bool on) { g_walk_forced.store(on); }

Result<ContainedDir> ContainedDir::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  // A folder the kernel cannot name takes nothing: every place in it is refused.
  const auto length = named_length(fd.get());
  if (!length) return fail(os_error_text(length.error()));
  return ContainedDir(std::move(fd), *length);
}

OsResult<UniqueFd> ContainedDir::open_beneath(std::string_view relative, int flags) const {
  return beneath(root_.get(), relative, flags);
}

OsResult<UniqueFd> ContainedDir::open_folder(std::string_view relative, bool create) const {
  auto reached = reach_folder(relative, create);
  if (!reached) return std::unexpected(reached.error());
  return std::move(reached->fd);
}

OsResult<ContainedDir::Reached> ContainedDir::reach_folder(std::string_view relative, bool create) const {
  if (!path_fits(relative)) return std::unexpected(ENAMETOOLONG);
  // ".." steps back to the folder before it, by the text: every folder passed on the way is
  // opened (and created) as if it were named alone.
  std::vector<std::string_view> stack;
  bool descended = false;
  for (const auto& part : path_components(relative)) {
    if (part != "..") {
      stack.push_back(part);
      descended = true;
      continue;
    }
    if (stack.empty()) return std::unexpected(EXDEV);
    if (descended) {
      if (auto passed = resolve_folder(stack, create); !passed) return std::unexpected(passed.error());
      descended = false;
    }
    stack.pop_back();
  }
  return resolve_folder(stack, create);
}

OsResult<ContainedDir::Reached> ContainedDir::resolve_folder(const std::vector<std::string_view>& parts,
                                                             bool create) const {
  std::size_t shared = 0;
  while (shared < parts.size() && shared < trail_.size() && trail_[shared] == parts[shared]) ++shared;
  std::size_t start = shared;
  while (start > 0 && !trail_fds_[start - 1]) --start;
  if (start == parts.size() && start > 0) {
    UniqueFd copy = duplicate(trail_fds_[start - 1].get());
    if (!copy) return std::unexpected(errno);
    return Reached{std::move(copy), trail_lengths_[start - 1]};
  }
  if (parts.empty()) {
    auto top = open_beneath("", O_PATH | O_DIRECTORY);
    if (!top) return std::unexpected(top.error());
    return Reached{std::move(*top), root_length_};
  }
  if (parts.size() - start > 1) {
    // Far from anything kept: one resolution of the rest of the path from the deepest folder
    // kept (or of the whole path, when a link there climbs above that folder) finds an existing
    // folder.
    const std::vector<std::string_view> rest(parts.begin() + static_cast<std::ptrdiff_t>(start), parts.end());
    auto whole = start == 0 ? open_beneath(joined(rest), O_PATH | O_DIRECTORY)
                            : beneath(trail_fds_[start - 1].get(), joined(rest), O_PATH | O_DIRECTORY);
    if (!whole && start > 0 && (whole.error() == EXDEV || whole.error() == ELOOP)) {
      start = 0;
      whole = open_beneath(joined(parts), O_PATH | O_DIRECTORY);
    }
    if (whole) {
      auto reached = measured(std::move(*whole));
      if (!reached) return reached;
      cut_trail(start);
      for (std::size_t i = start; i + 1 < parts.size(); ++i) extend_trail(parts[i], Reached{});
      UniqueFd copy = duplicate(reached->fd.get());
      if (copy) extend_trail(parts.back(), Reached{std::move(copy), reached->length});
      return reached;
    }
    if (!create || (whole.error() != ENOENT && whole.error() != ENOTDIR)) return std::unexpected(whole.error());
  }
  // From the deepest folder kept, one component at a time: a missing folder is made there.
  cut_trail(start);
  bool made = false;
  for (std::size_t i = start; i < parts.size(); ++i) {
    const int at = i == 0 ? root_.get() : trail_fds_[i - 1].get();
    const std::string name(parts[i]);
    // Gone down by name: its length is its folder's and its name's.
    const std::size_t length = length_below(i == 0 ? root_length_ : trail_lengths_[i - 1], name);
    constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(at, name.c_str(), kFolder));
    int error = next ? 0 : errno;
    if (error == ENOENT && create) {
      if (!made) keep_fork(i);
      made = true;
      // A long run of missing folders is made bottom up, away from its deep place.
      if (parts.size() - i >= kRunFolders) return make_run(parts, i);
      // A folder deeper than a path can name is never made.
      if (!nameable(length)) return std::unexpected(ENAMETOOLONG);
      if (::mkdirat(at, name.c_str(), unpacked_mode(0777)) != 0 && errno != EEXIST) return std::unexpected(errno);
      next.reset(::openat(at, name.c_str(), kFolder));
      error = next ? 0 : errno;
    }
    if (next) {
      if (!nameable(length)) return std::unexpected(ENAMETOOLONG);
      extend_trail(parts[i], Reached{std::move(next), length});
      continue;
    }
    if (error != ENOTDIR && error != ELOOP) return std::unexpected(error);
    // A link (or not a folder): its target taken beneath the link's own folder when it stays
    // there, else the path resolved the contained way from the top.
    auto linked = open_link_beneath(at, name);
    if (!linked) {
      std::vector<std::string_view> prefix(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      linked = open_beneath(joined(prefix), O_PATH | O_DIRECTORY);
    }
    if (!linked) return std::unexpected(create && linked.error() == ENOTDIR ? EEXIST : linked.error());
    auto reached = measured(std::move(*linked));
    if (!reached) return reached;
    extend_trail(parts[i], std::move(*reached));
  }
  UniqueFd copy = duplicate(trail_fds_.back().get());
  if (!copy) return std::unexpected(errno);
  return Reached{std::move(copy), trail_lengths_.back()};
}

OsResult<ContainedDir::Reached> ContainedDir::make_run(const std::vector<std::string_view>& parts,
                                                        std::size_t from) const {
  const int at = from == 0 ? root_.get() : trail_fds_[from - 1].get();
  std::vector<std::size_t> lengths;
  std::size_t length = from == 0 ? root_length_ : trail_lengths_[from - 1];
  for (std::size_t i = from; i < parts.size(); ++i) lengths.push_back(length = length_below(length, parts[i]));
  // Refused whole when its deepest folder cannot be named: nothing of it is made.
  if (!nameable(length)) return std::unexpected(ENAMETOOLONG);
  const std::span<const std::string_view> run(parts.begin() + static_cast<std::ptrdiff_t>(from), parts.end());
  const std::size_t keep = std::min(kTrailFds, run.size());
  auto kept = make_folder_run({root_.get(), at}, run, unpacked_mode(0777), keep, &next_run_name_);
  if (!kept) return std::unexpected(kept.error());
  for (std::size_t i = 0; i < run.size(); ++i) {
    const std::size_t deep = i + keep >= run.size() ? i + keep - run.size() : keep;
    extend_trail(run[i], Reached{deep < keep ? std::move((*kept)[deep]) : UniqueFd(), lengths[i]});
  }
  UniqueFd copy = duplicate(trail_fds_.back().get());
  if (!copy) return std::unexpected(errno);
  return Reached{std::move(copy), trail_lengths_.back()};
}

OsResult<ContainedDir::Reached> ContainedDir::measured(UniqueFd folder) {
  const auto length = named_length(folder.get());
  if (!length) return std::unexpected(length.error());
  if (!nameable(*length)) return std::unexpected(ENAMETOOLONG);
  return Reached{std::move(folder), *length};
}

void ContainedDir::extend_trail(std::string_view name, Reached folder) const {
  trail_.emplace_back(name);
  trail_fds_.push_back(std::move(folder.fd));
  trail_lengths_.push_back(folder.length);
  if (trail_fds_.size() <= kTrailFds) return;
  const std::size_t passed = trail_fds_.size() - 1 - kTrailFds;  // no longer among the deepest
  if (passed != fork_) trail_fds_[passed].reset();
}

void ContainedDir::cut_trail(std::size_t folders) const {
  trail_.resize(folders);
  trail_fds_.resize(folders);
  trail_lengths_.resize(folders);
  if (fork_ != kNoFork && fork_ >= folders) fork_ = kNoFork;
}

void ContainedDir::keep_fork(std::size_t first_made) const {
  // The fork before it goes back to the rule of the deepest folders.
  if (fork_ != kNoFork && fork_ + kTrailFds < trail_fds_.size()) trail_fds_[fork_].reset();
  fork_ = first_made == 0 ? kNoFork : first_made - 1;
}

OsResult<EntryPlace> ContainedDir::place(std::string_view relative) {
  if (!path_fits(relative)) return std::unexpected(ENAMETOOLONG);
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  if (!cached_folder_ || cached_parent_ != parent) {
    cached_folder_.reset();
    auto folder = reach_folder(parent, /*create=*/true);
    if (!folder) return std::unexpected(folder.error());
    cached_folder_ = std::move(folder->fd);
    cached_length_ = folder->length;
    cached_parent_.assign(parent);
  }
  if (!nameable(length_below(cached_length_, name))) return std::unexpected(ENAMETOOLONG);
  return EntryPlace{cached_folder_.get(), std::move(name)};
}

void ContainedDir::forget_folders() {
  cached_folder_.reset();
  cut_trail(0);
}

// Removes a non-folder at `name`; ENOENT counts as done. `removed` tells whether it was there.
static OsResult<void> unlink_non_folder(int folder, const std::string& name, bool* removed) {
  if (removed != nullptr) *removed = false;
  if (::unlinkat(folder, name.c_str(), 0) == 0) {
    if (removed != nullptr) *removed = true;
    return {};
  }
  if (errno == ENOENT) return {};
  return std::unexpected(errno == EPERM ? EISDIR : errno);  // some systems say EPERM for a folder
}

OsResult<UniqueFd> create_fresh_file(int folder, const std::string& name, mode_t mode, bool* replaced) {
  if (auto gone = unlink_non_folder(folder, name, replaced); !gone) return std::unexpected(gone.error());
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

OsResult<void> create_fresh_symlink(int folder, const std::string& name, const std::string& target) {
  if (auto gone = unlink_non_folder(folder, name, nullptr); !gone) return gone;
  if (::symlinkat(target.c_str(), folder, name.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace qn
