#include "install/zip_central_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/os_error.h"

namespace qn {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralFixedSize = 46;
constexpr std::uint64_t kMaxDirectorySize = std::uint64_t{1} << 30;

std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return value;
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return fail("unexpected end of file");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Where the directory lies according to the end record at `end_at`, Zip64 records included.
Result<DirectoryPlace> place_from_end(int fd, const std::string& tail, std::uint64_t tail_start,
                                      std::size_t end_at) {
  DirectoryPlace place{le(tail, end_at + 10, 2), le(tail, end_at + 12, 4), le(tail, end_at + 16, 4)};
  const std::uint64_t end_offset = tail_start + end_at;
  if (end_offset < 20) return place;
  auto locator = read_at(fd, end_offset - 20, 20);
  if (!locator || le(*locator, 0, 4) != kZip64LocatorSignature) return place;
  auto record = read_at(fd, le(*locator, 8, 8), 56);
  if (!record) return fail(record.error());
  if (le(*record, 0, 4) != kZip64EndSignature) return fail("bad Zip64 end of central directory");
  return DirectoryPlace{le(*record, 32, 8), le(*record, 40, 8), le(*record, 48, 8)};
}

Result<std::vector<ZipCentralRecord>> parse_directory(const std::string& bytes, std::uint64_t count) {
  std::vector<ZipCentralRecord> records;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kCentralFixedSize > bytes.size() || le(bytes, at, 4) != kCentralSignature) {
      return fail("bad central directory record");
    }
    const std::size_t name_length = le(bytes, at + 28, 2);
    const std::size_t extra_length = le(bytes, at + 30, 2);
    const std::size_t comment_length = le(bytes, at + 32, 2);
    const std::size_t next = at + kCentralFixedSize + name_length + extra_length + comment_length;
    if (next > bytes.size()) return fail("bad central directory record");
    ZipCentralRecord record;
    record.version_made_by = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
    record.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
    record.external_attributes = static_cast<std::uint32_t>(le(bytes, at + 38, 4));
    record.raw_name = bytes.substr(at + kCentralFixedSize, name_length);
    records.push_back(std::move(record));
    at = next;
  }
  return records;
}

}  // namespace

Result<std::vector<ZipCentralRecord>> read_zip_central_directory(int fd, std::uint64_t expected_count) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xffff);
  const std::uint64_t tail_start = file_size - tail_size;
  auto tail = read_at(fd, tail_start, tail_size);
  if (!tail) return fail(tail.error());

  // Try each end record from the back, as a comment may itself hold the signature.
  std::string last_error = "Could not find EOCD";
  for (std::size_t at = tail->size() >= kEndSize ? tail->size() - kEndSize + 1 : 0; at-- > 0;) {
    if (le(*tail, at, 4) != kEndSignature) continue;
    auto place = place_from_end(fd, *tail, tail_start, at);
    if (!place) {
      last_error = place.error();
      continue;
    }
    if (place->count != expected_count || place->size > kMaxDirectorySize ||
        place->offset + place->size > file_size) {
      last_error = "central directory does not match the entry list";
      continue;
    }
    auto directory = read_at(fd, place->offset, place->size);
    if (!directory) return fail(directory.error());
    auto records = parse_directory(*directory, place->count);
    if (records) return records;
    last_error = records.error();
  }
  return fail(last_error);
}

}  // namespace qn
