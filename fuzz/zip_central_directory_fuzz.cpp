// The ZIP reader on any bytes, as a file: the layout check over the whole directory, then the
// central directory streamed record by record, each entry's name, mode and checks, and a bounded
// read of its data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "install/zip_central_directory.h"
#include "install/zip_layout_check.h"
#include "install/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (auto directory = qn::ZipCentralDirectory::open(fd)) {
    (void)qn::zip_check_layout(fd, *directory);
    qn::ZipCentralRecord record;
    qn::ZipEntryData entry;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (int records = 0; records < 10000; ++records) {
      auto more = directory->next(record);
      if (!more || !*more) break;
      const auto info = qn::zip_entry_info(record);
      (void)qn::zip_entry_relative_path(info);
      (void)qn::zip_entry_is_directory(info);
      (void)qn::zip_entry_mode(info);
      if (!qn::zip_entry_check(record) || !entry.start(fd, directory->offset(), record)) continue;
      for (int pieces = 0; pieces < 16; ++pieces) {
        auto n = entry.read(buffer);
        if (!n || *n == 0) break;
      }
    }
  }
  ::close(fd);
  return 0;
}
