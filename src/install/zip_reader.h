#pragma once
// Our ZIP reader: libzip for the entry list and the data (inflate, CRC-32 check), plus a scan
// of the central directory for the raw name bytes, which libzip does not hand out (it turns a
// NUL in a name into a blank). Its failures read like "invalid Zip archive: ...",
// "unsupported Zip archive: ...", "i/o error: ..." or, for damaged data, "Invalid checksum".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qn {

/// One entry as the archive's central directory records it.
struct ZipEntryInfo {
  std::string name;  // decoded: UTF-8 (ill-formed bytes as U+FFFD) when flagged, else code page 437
  std::uint8_t host = 0;  // upper byte of "version made by": 0 MS-DOS, 3 Unix
  std::uint32_t external_attributes = 0;
};

class ZipEntryReader;

/// An open archive: its entry list and access to each entry by index.
class ZipArchive {
 public:
  /// Reads the entry list of the archive open on `fd`, which it takes over (closed on failure
  /// too); fails with the reader's text, e.g. "invalid Zip archive: Could not find EOCD".
  static Result<ZipArchive> open(int fd);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  /// The number of entries.
  std::size_t size() const { return entries_.size(); }
  /// Opens entry `index` for reading; encrypted entries and methods other than stored and
  /// deflate fail with "unsupported Zip archive: ...".
  Result<ZipEntryReader> entry(std::size_t index);

 private:
  struct Handle;
  ZipArchive(std::unique_ptr<Handle> handle, std::vector<ZipEntryInfo> entries);
  std::unique_ptr<Handle> handle_;
  std::vector<ZipEntryInfo> entries_;
};

/// One open entry; closing happens when it goes away.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  /// Name, host system and attributes of the entry.
  const ZipEntryInfo& info() const { return info_; }
  /// Reads the next decompressed bytes into `buffer`; 0 at the end, where the CRC-32 of all bytes
  /// is checked ("Invalid checksum" when it differs).
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  struct Handle;
  ZipEntryReader(std::unique_ptr<Handle> handle, ZipEntryInfo info);
  std::unique_ptr<Handle> handle_;
  ZipEntryInfo info_;
};

/// The entry's name as a safe relative path, unchanged, or nothing when it holds a NUL, starts
/// with "/" or climbs above its top through ".." ("/" is the only separator).
std::optional<std::string> zip_entry_relative_path(const ZipEntryInfo& entry);

/// Whether the entry is a folder: its name ends in "/" or in a backslash.
bool zip_entry_is_directory(const ZipEntryInfo& entry);

/// The Unix mode the entry records: Unix hosts give the upper 16 bits of the external
/// attributes, MS-DOS hosts 0o40775 or 0o100664 (kept to 0o555 when read-only); nothing for
/// other hosts and for attributes of 0.
std::optional<std::uint32_t> zip_entry_mode(const ZipEntryInfo& entry);

/// Decodes bytes of code page 437 (the ZIP format's default name encoding) as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace qn
