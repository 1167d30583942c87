#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/os_error.h"

namespace qn {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string out;
  // One allocation of the file's size: appending alone would hold up to three times it at once.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = last_os_error_text();
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  Status written = write_fully(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && written) written = fail(last_os_error_text());
  return written;
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qn
