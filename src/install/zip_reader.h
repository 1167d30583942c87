#pragma once
// Our ZIP reader: the central directory streamed record by record (zip_central_directory.h),
// each entry's data read with pread and inflated with a fast decoder, its CRC-32 checked at the
// end. Its failures read like "invalid Zip archive: ...", "unsupported Zip archive: ...",
// "i/o error: ..." or, for damaged data, "Invalid checksum".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "install/zip_central_directory.h"
#include "platform/result.h"

namespace qn {

/// One entry as the archive's central directory records it.
struct ZipEntryInfo {
  std::string name;  // decoded: UTF-8 (ill-formed bytes as U+FFFD) when flagged, else code page 437
  std::uint8_t host = 0;  // upper byte of "version made by": 0 MS-DOS, 3 Unix
  std::uint32_t external_attributes = 0;
};

/// The name, host system and attributes of a central directory record, the name decoded.
ZipEntryInfo zip_entry_info(const ZipCentralRecord& record);

/// Whether the entry can be read: "unsupported Zip archive: Password required to decrypt file"
/// for an encrypted entry, "unsupported Zip archive: Compression method not supported" for a
/// method other than stored and deflate.
Status zip_entry_check(const ZipCentralRecord& record);

/// Where `record`'s data starts in the archive open on `fd`, after its local header. Fails with
/// "invalid Zip archive: Invalid local file header" when that header is damaged, with
/// "invalid Zip archive: Entry data lies outside the archive" when the data does not end before
/// `data_limit` (the directory's offset), with "i/o error: {}" when it cannot be read.
Result<std::uint64_t> zip_entry_data_offset(int fd, std::uint64_t data_limit, const ZipCentralRecord& record);

/// Reads entries' data from an archive descriptor with pread, so that several readers may share
/// one archive; one reader (its buffer and decoder) serves one entry at a time.
class ZipEntryData {
 public:
  ZipEntryData();
  ~ZipEntryData();
  ZipEntryData(const ZipEntryData&) = delete;
  ZipEntryData& operator=(const ZipEntryData&) = delete;

  /// Starts on `record`'s data in the archive open on `fd`; the data must end before
  /// `data_limit` (the directory's offset). Fails with "invalid Zip archive: ..." when the local
  /// header is damaged or the data lies outside.
  Status start(int fd, std::uint64_t data_limit, const ZipCentralRecord& record);
  /// The next decompressed bytes; 0 at the end, once the CRC-32 of all of them matched
  /// ("Invalid checksum" when not). Damaged data: "corrupt deflate stream" or "incomplete
  /// deflate stream"; a failed read: "i/o error: {}".
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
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
