#pragma once
// A reader of a ZIP archive's central directory that streams its records through one fixed
// window, so memory does not grow with the number of entries or the length of their names.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace qn {

/// One central directory record, raw (Zip64 sizes and offset already applied).
struct ZipCentralRecord {
  std::string raw_name;  // the name bytes exactly as stored
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
};

class ZipCentralDirectory {
 public:
  /// Finds the end record of the archive open on `fd` (read with pread; the descriptor stays the
  /// caller's) and where its directory lies; fails with a short description such as
  /// "Could not find EOCD".
  static Result<ZipCentralDirectory> open(int fd);
  ZipCentralDirectory(ZipCentralDirectory&&) noexcept;
  ZipCentralDirectory& operator=(ZipCentralDirectory&&) noexcept;
  ~ZipCentralDirectory();

  /// The number of entries the end record declares.
  std::uint64_t size() const { return count_; }
  /// Where the directory starts: entries' data must lie before it.
  std::uint64_t offset() const { return offset_; }
  /// Reads the next record into `record`; false after the last one. Fails with a short
  /// description when a record is damaged or lies outside the directory.
  Result<bool> next(ZipCentralRecord& record);
  /// Goes back to the first record.
  void rewind();

 private:
  ZipCentralDirectory(int fd, std::uint64_t count, std::uint64_t offset, std::uint64_t size);
  Result<bool> fill(std::size_t need);

  int fd_;
  std::uint64_t count_;
  std::uint64_t offset_;
  std::uint64_t end_;
  std::uint64_t read_ = 0;     // records handed out
  std::uint64_t window_at_;    // file offset of window_[0]
  std::size_t start_ = 0;      // next unread byte in the window
  std::size_t filled_ = 0;     // valid bytes in the window
  std::unique_ptr<unsigned char[]> window_;
};

}  // namespace qn
