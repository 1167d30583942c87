/*
 * Finds a ZIP archive's central directory from its end record, following a Zip64 locator when one
 * sits just before that record, and then streams the directory's records through one reusable
 * window. open scans the file's tail backward for an end record whose directory fits before it.
 * next parses one record at a time, calling fill to slide the unread bytes to the window's front
 * and top the window up. rewind resets the cursor so the same records can be read again. Every
 * read is a pread at an explicit offset, so the descriptor's own file position is neither used nor
 * moved.
 */
#include "install/zip_central_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "install/little_endian.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// The fixed part of the end record; a comment of up to 0xffff bytes may follow it, which sets the
// tail length open reads.
constexpr std::size_t kEndSize = 22;
// Every directory record takes at least this many bytes, which open uses to bound the declared
// count.
constexpr std::size_t kCentralFixedSize = 46;
// Large enough for the longest record: the fixed part and three 16-bit lengths.
constexpr std::size_t kWindowSize = 256 * 1024;


// Reads exactly `size` bytes or fails. pread may return fewer bytes than asked, so it loops,
// retrying on EINTR, and treats a zero read before all bytes arrive as an error rather than a
// short result.
Result<void> read_at(int fd, std::uint64_t offset, unsigned char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return fail("unexpected end of file");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// The central directory's entry count, its byte length and the file offset where it starts.
struct Place {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Where the directory lies according to the end record at file offset `end_at`, Zip64 included.
Result<Place> place_from_end(int fd, const unsigned char* end, std::uint64_t end_at) {
  // End record fields: total entries (2 bytes) at 10, directory size (4) at 12 and directory
  // offset (4) at 16.
  Place place{read_le(end + 10, 2), read_le(end + 12, 4), read_le(end + 16, 4)};
  // The Zip64 locator takes the 20 bytes right before the end record, so with fewer bytes before
  // it there is no room for one.
  if (end_at < 20) return place;
  unsigned char locator[20];
  // A missing or unreadable locator is not an error: the 32-bit values from the end record stand.
  if (!read_at(fd, end_at - 20, locator, sizeof locator) || read_le(locator, 4) != kZip64LocatorSignature) return place;
  unsigned char record[56];
  const std::uint64_t record_at = read_le(locator + 8, 8);
  // Once a locator is present, its Zip64 record must lie before the end record and be readable;
  // otherwise this candidate fails and open tries an earlier one.
  if (record_at > end_at || !read_at(fd, record_at, record, sizeof record)) return fail("bad Zip64 end of central directory");
  if (read_le(record, 4) != kZip64EndSignature) return fail("bad Zip64 end of central directory");
  // The Zip64 record's 8-byte entry total, size and offset at 32, 40 and 48 replace all three
  // 32-bit values.
  return Place{read_le(record + 32, 8), read_le(record + 40, 8), read_le(record + 48, 8)};
}

// Applies the Zip64 extended information field of a record's extra data.
void apply_zip64(ZipCentralRecord& record, const unsigned char* extra, std::size_t length) {
  std::size_t at = 0;
  // Walks the extra fields as 2-byte id, 2-byte size, then data, and stops at a field whose size
  // runs past `length`.
  while (at + 4 <= length) {
    const auto id = read_le(extra + at, 2);
    const auto size = static_cast<std::size_t>(read_le(extra + at + 2, 2));
    const unsigned char* field = extra + at + 4;
    if (at + 4 + size > length) return;
    if (id == 0x0001) {
      std::size_t used = 0;
      auto take = [&](std::uint64_t& value) {
        // An 8-byte value is present only for a field saturated at 0xffffffff, in the order
        // uncompressed, compressed, offset. For example, if only the compressed size is saturated,
        // it is read from field+0 and the other two are left as they are.
        if (value != 0xffffffffu || used + 8 > size) return;
        value = read_le(field + used, 8);
        used += 8;
      };
      take(record.uncompressed_size);
      take(record.compressed_size);
      take(record.local_header_offset);
      // Only the first Zip64 field is applied.
      return;
    }
    at += 4 + size;
  }
}

}  // namespace

// end_ is one past the directory's last byte; the window starts empty at the directory's first
// byte.
ZipCentralDirectory::ZipCentralDirectory(int fd, std::uint64_t count, std::uint64_t offset, std::uint64_t size)
    : fd_(fd), count_(count), offset_(offset), end_(offset + size), window_at_(offset),
      window_(std::make_unique<unsigned char[]>(kWindowSize)) {}
ZipCentralDirectory::ZipCentralDirectory(ZipCentralDirectory&&) noexcept = default;
ZipCentralDirectory& ZipCentralDirectory::operator=(ZipCentralDirectory&&) noexcept = default;
ZipCentralDirectory::~ZipCentralDirectory() = default;

Result<ZipCentralDirectory> ZipCentralDirectory::open(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // An end record with the longest comment ends the file, so the record starts within 22 + 65535 =
  // 65557 bytes of the end; smaller files are read whole.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xffff);
  const std::uint64_t tail_start = file_size - tail_size;
  auto tail = std::make_unique<unsigned char[]>(tail_size + 1);
  if (auto got = read_at(fd, tail_start, tail.get(), tail_size); !got) return fail(got.error());

  // Try each end record from the back, as a comment may itself hold the signature.
  std::string last_error = "Could not find EOCD";
  // Counts `at` down from tail_size - 22, the last spot where a whole end record fits, to 0. For
  // example, a 100-byte tail gives candidates 78 down to 0. A tail under 22 bytes has no
  // candidates and yields "Could not find EOCD".
  for (std::size_t at = tail_size >= kEndSize ? tail_size - kEndSize + 1 : 0; at-- > 0;) {
    if (read_le(tail.get() + at, 4) != kEndSignature) continue;
    const std::uint64_t end_at = tail_start + at;
    auto place = place_from_end(fd, tail.get() + at, end_at);
    if (!place) {
      last_error = place.error();
      continue;
    }
    // Written with subtraction so that offset + size cannot overflow. The count cap follows from
    // each record's 46 bytes: a 460-byte directory allows at most 10 entries.
    if (place->offset > end_at || place->size > end_at - place->offset ||
        place->count > place->size / kCentralFixedSize) {
      last_error = "central directory does not fit in the archive";
      continue;
    }
    // Checking the first record's signature rejects a stray signature whose numbers point at
    // meaningless bytes; an empty directory has nothing to check.
    if (place->count > 0) {
      unsigned char signature[4];
      if (!read_at(fd, place->offset, signature, 4) || read_le(signature, 4) != kCentralSignature) {
        last_error = "bad central directory record";
        continue;
      }
    }
    return ZipCentralDirectory(fd, place->count, place->offset, place->size);
  }
  // The error kept is that of the last candidate tried, the one nearest the tail's start.
  return fail(last_error);
}

// Makes at least `need` unread bytes available in the window; false when the directory ends first.
Result<bool> ZipCentralDirectory::fill(std::size_t need) {
  if (filled_ - start_ >= need) return true;
  // Slides the unread bytes to the front and moves window_at_ past the dropped bytes, so it stays
  // the file offset of window_[0]. For example, with start_ 200 and filled_ 250, 50 bytes move to
  // index 0, window_at_ grows by 200 and filled_ becomes 50.
  std::memmove(window_.get(), window_.get() + start_, filled_ - start_);
  window_at_ += start_;
  filled_ -= start_;
  start_ = 0;
  // Never reads beyond end_, so a record running past the directory's end yields false rather than
  // bytes from outside it.
  const std::uint64_t left = end_ - (window_at_ + filled_);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize - filled_, left));
  if (want > 0) {
    if (auto got = read_at(fd_, window_at_ + filled_, window_.get() + filled_, want); !got) return fail(got.error());
    filled_ += want;
  }
  return filled_ >= need;
}

Result<bool> ZipCentralDirectory::next(ZipCentralRecord& record) {
  // Stops after count_ records even when directory bytes remain.
  if (read_ == count_) return false;
  auto fixed = fill(kCentralFixedSize);
  if (!fixed) return fail(fixed.error());
  const unsigned char* r = window_.get() + start_;
  // Fewer than 46 bytes left in the directory also counts as a damaged record.
  if (!*fixed || read_le(r, 4) != kCentralSignature) return fail("bad central directory record");
  const auto name_length = static_cast<std::size_t>(read_le(r + 28, 2));
  const auto extra_length = static_cast<std::size_t>(read_le(r + 30, 2));
  const auto comment_length = static_cast<std::size_t>(read_le(r + 32, 2));
  const std::size_t total = kCentralFixedSize + name_length + extra_length + comment_length;
  auto whole = fill(total);
  if (!whole) return fail(whole.error());
  if (!*whole) return fail("bad central directory record");
  // The second fill may have moved the bytes to the window's front, so `r` has to be taken again.
  r = window_.get() + start_;
  record.version_made_by = static_cast<std::uint16_t>(read_le(r + 4, 2));
  record.flags = static_cast<std::uint16_t>(read_le(r + 8, 2));
  record.method = static_cast<std::uint16_t>(read_le(r + 10, 2));
  record.crc32 = static_cast<std::uint32_t>(read_le(r + 16, 4));
  record.compressed_size = read_le(r + 20, 4);
  record.uncompressed_size = read_le(r + 24, 4);
  record.external_attributes = static_cast<std::uint32_t>(read_le(r + 38, 4));
  record.local_header_offset = read_le(r + 42, 4);
  // `record` may be reused between calls; every field is overwritten here.
  record.raw_name.assign(reinterpret_cast<const char*>(r + kCentralFixedSize), name_length);
  // Applied after the 32-bit values are stored, because apply_zip64 replaces only fields equal to
  // 0xffffffff.
  apply_zip64(record, r + kCentralFixedSize + name_length, extra_length);
  // Steps over the extra field and the comment as well, neither of which is kept.
  start_ += total;
  ++read_;
  return true;
}

// Emptying the window makes the next fill read again from offset_.
void ZipCentralDirectory::rewind() {
  read_ = 0;
  window_at_ = offset_;
  start_ = 0;
  filled_ = 0;
}

}  // namespace qn
