#include "install/unpack_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "install/paths.h"
#include "install/zip_reader.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Closes a descriptor when it goes out of scope.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Copies the entry's data into the open file; the bare error text on failure.
Status copy_data(ZipEntryReader& entry, int fd) {
  std::array<char, kCopyBufferSize> buffer;
  for (;;) {
    auto n = entry.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto written = write_fully(fd, buffer.data(), *n); !written) return written;
  }
}

Status unpack_entry(ZipArchive& archive, std::size_t index, const std::filesystem::path& into) {
  auto entry = archive.entry(index);
  if (!entry) return fail("Bad zip: " + entry.error());
  const auto relative = zip_entry_relative_path(entry->info());
  if (!relative) return {};  // an unsafe name: skipped without a word
  const auto target = path_join(into, *relative);

  if (zip_entry_is_directory(entry->info())) return create_dir_tree(target);

  if (const auto parent = target.parent_path(); !parent.empty()) {
    if (auto made = create_dir_tree(parent); !made) return made;
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  FileCloser closer(fd);
  if (auto copied = copy_data(*entry, fd); !copied) return copied;
  if (const auto mode = zip_entry_mode(entry->info())) {
    ::chmod(target.c_str(), static_cast<mode_t>(*mode & 07777));  // a failure here is ignored
  }
  return {};
}

}  // namespace

Status unpack_zip(const std::filesystem::path& archive_path, const std::filesystem::path& into) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  auto archive = ZipArchive::open(fd);  // takes the descriptor over, closes it on failure
  if (!archive) return fail("Bad zip: " + archive.error());
  for (std::size_t index = 0; index < archive->size(); ++index) {
    if (auto unpacked = unpack_entry(*archive, index, into); !unpacked) return unpacked;
  }
  return {};
}

}  // namespace qn
