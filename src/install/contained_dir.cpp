#include "install/contained_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/fs/os_error.h"

namespace qn {
namespace {

std::atomic<bool> g_walk_forced{false};
std::atomic<int> g_openat2_state{0};  // 0 unknown, 1 present, -1 missing (ENOSYS)

// The path's components, empty ones and "." dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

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

// The fallback: one component at a time, no link followed anywhere; ".." is refused.
OsResult<UniqueFd> walk_beneath(int root, std::string_view path, int flags) {
  const auto parts = components(path);
  UniqueFd current;
  int at = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    if (name == "..") return std::unexpected(EXDEV);
    const bool last = i + 1 == parts.size();
    const int fd = ::openat(at, name.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      struct stat st{};
      if ((error == ENOTDIR || error == ELOOP) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return std::unexpected(ELOOP);
      }
      return std::unexpected(error);
    }
    current.reset(fd);
    at = fd;
  }
  if (!current) {
    const int fd = ::openat(root, ".", flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    current.reset(fd);
  }
  return current;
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
    g_openat2_state.store(fd < 0 && errno == ENOSYS ? -1 : 1);
  }
  return g_openat2_state.load() > 0;
}

void ContainedDir::force_component_walk(bool on) { g_walk_forced.store(on); }

Result<ContainedDir> ContainedDir::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return ContainedDir(UniqueFd(fd));
}

OsResult<UniqueFd> ContainedDir::open_beneath(std::string_view relative, int flags) const {
  if (kernel_resolves()) return openat2_beneath(root_.get(), std::string(relative), flags);
  return walk_beneath(root_.get(), relative, flags);
}

OsResult<UniqueFd> ContainedDir::open_folder(std::string_view relative, bool create) const {
  if (!path_fits(relative)) return std::unexpected(ENAMETOOLONG);
  const auto parts = components(relative);
  bool plain = true;
  for (const auto& part : parts) plain = plain && part != "..";
  if (plain) {
    auto whole = open_beneath(joined(parts), O_PATH | O_DIRECTORY);
    if (whole || !create || (whole.error() != ENOENT && whole.error() != ENOTDIR)) return whole;
  }
  // Walk from the top, creating what is missing; ".." goes back one folder.
  std::vector<std::string_view> stack;
  auto current = open_beneath("", O_PATH | O_DIRECTORY);
  if (!current) return current;
  for (const auto& part : parts) {
    if (part == "..") {
      if (stack.empty()) return std::unexpected(EXDEV);
      stack.pop_back();
      current = open_beneath(joined(stack), O_PATH | O_DIRECTORY);
      if (!current) return current;
      continue;
    }
    stack.push_back(part);
    const std::string prefix = joined(stack);
    auto next = open_beneath(prefix, O_PATH | O_DIRECTORY);
    if (!next && next.error() == ENOENT && create) {
      if (::mkdirat(current->get(), std::string(part).c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(errno);
      }
      next = open_beneath(prefix, O_PATH | O_DIRECTORY);
    }
    if (!next) return std::unexpected(create && next.error() == ENOTDIR ? EEXIST : next.error());
    current = std::move(next);
  }
  return current;
}

OsResult<EntryPlace> ContainedDir::place(std::string_view relative) {
  if (!path_fits(relative)) return std::unexpected(ENAMETOOLONG);
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  if (!cached_folder_ || cached_parent_ != parent) {
    cached_folder_.reset();
    auto folder = open_folder(parent, /*create=*/true);
    if (!folder) return std::unexpected(folder.error());
    cached_folder_ = std::move(*folder);
    cached_parent_.assign(parent);
  }
  return EntryPlace{cached_folder_.get(), std::move(name)};
}

void ContainedDir::forget_folders() { cached_folder_.reset(); }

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

namespace {

// Gives the owner read, write and search rights on the folder `name` in `parent` (not followed):
// the build's own modes must not keep the launcher out of its own tree.
void open_up_folder(int parent, const char* name, mode_t mode) {
  if ((mode & 0700) != 0700) (void)::fchmodat(parent, name, (mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW);
}

// Up to `limit` names of the folder open on `fd` other than "." and "..", read afresh.
OsResult<std::vector<std::string>> some_names(int fd, std::size_t limit) {
  const int reader = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reader < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(reader);
  if (dir == nullptr) {
    const int error = errno;
    ::close(reader);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  while (names.size() < limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return std::unexpected(error);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

OsResult<void> remove_tree_at(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(errno);
  struct stat st{};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(EPERM);
  open_up_folder(parent, name.c_str(), st.st_mode);

  // Depth first without a descriptor per level: go down into the first sub-folder, come back up
  // through ".." once a folder is empty. Only the names on the way down are kept.
  std::vector<std::string> down;
  UniqueFd current(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current) return std::unexpected(errno);
  for (;;) {
    auto names = some_names(current.get(), 1024);
    if (!names) return std::unexpected(names.error());
    if (names->empty()) {
      if (down.empty()) break;
      UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!up) return std::unexpected(errno);
      if (::unlinkat(up.get(), down.back().c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
      down.pop_back();
      current = std::move(up);
      continue;
    }
    for (std::string& next : *names) {
      if (::unlinkat(current.get(), next.c_str(), 0) == 0) continue;
      if (errno == ENOENT) continue;
      if (errno != EISDIR && errno != EPERM) return std::unexpected(errno);
      if (::fstatat(current.get(), next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
      if (!S_ISDIR(st.st_mode)) return std::unexpected(EPERM);
      open_up_folder(current.get(), next.c_str(), st.st_mode);
      UniqueFd child(::openat(current.get(), next.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return std::unexpected(errno);
      down.push_back(std::move(next));
      current = std::move(child);
      break;  // the rest of this folder is read again on the way back up
    }
  }
  current.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

OsResult<void> remove_tree(const std::filesystem::path& path) {
  const auto name = path.filename();
  auto parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  UniqueFd folder(fd);
  return remove_tree_at(folder.get(), name.string());
}

}  // namespace qn
