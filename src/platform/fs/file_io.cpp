#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/fs/os_error.h"

namespace qn {
namespace {

// Everything readable from `fd`, at most `limit` bytes (EFBIG past it). `size_hint` (the file's
// size when known) is reserved at once: appending alone would hold up to three times it at once.
Result<std::string> read_all(int fd, std::size_t size_hint, std::size_t limit) {
  std::string out;
  out.reserve(std::min(size_hint, limit));
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size()) return fail(os_error_text(EFBIG));
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  struct stat st{};
  const bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return read_all(fd.get(), sized ? static_cast<std::size_t>(st.st_size) : 0, std::string().max_size());
}

Result<UniqueFd> open_regular_file(int folder, const std::filesystem::path& name, bool follow) {
  // O_NONBLOCK: opening a FIFO with no writer (or a device) must not wait; reads of a regular
  // file ignore the flag.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(folder, name.c_str(), flags));
  if (!fd) return fail(last_os_error_text());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return fd;
}

Result<std::string> read_regular_file(int folder, const std::filesystem::path& name, std::size_t limit) {
  auto fd = open_regular_file(folder, name, true);
  if (!fd) return fail(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return fail(last_os_error_text());
  // A file declared larger than the limit is refused unread (a sparse one costs nothing).
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(os_error_text(EFBIG));
  return read_all(fd->get(), static_cast<std::size_t>(st.st_size), limit);
}

Status create_dir_tree(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // Like mkdir -p: try the folder itself first, its parents only when they are missing.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  struct stat st{};
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (error == ENOENT) {
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = create_dir_tree(parent); !made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      error = errno;
      if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
  }
  return fail(os_error_text(error));
}

Result<UniqueFd> open_folder(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  return fd;
}

Result<UniqueFd> open_folder_at(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  int error = errno;
  // With O_DIRECTORY the kernel says ENOTDIR for a link too; name the link as O_NOFOLLOW does.
  struct stat st{};
  if (error == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    error = ELOOP;
  }
  return fail(os_error_text(error));
}

Status write_fully(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return fail("failed to write whole buffer");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status close_written(UniqueFd fd) {
  if (::close(fd.release()) != 0) return fail(last_os_error_text());
  return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

OsResult<std::string> kernel_path(int fd) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink(descriptor_path(fd).c_str(), path, sizeof path);
  if (length < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(length) >= sizeof path) return std::unexpected(ENAMETOOLONG);
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace qn
