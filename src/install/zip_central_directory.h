#pragma once
// A scan of a ZIP archive's central directory for what libzip keeps to itself: the exact name
// bytes of each entry and its general-purpose flags.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qn {

/// One central directory record, raw.
struct ZipCentralRecord {
  std::string raw_name;  // the name bytes exactly as stored
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
};

/// Reads the central directory of the archive open on `fd` (read with pread, the file offset is
/// untouched). `expected_count` is the entry count the archive's reader found; the end record
/// whose directory holds that many records is the one taken. Fails with a short description.
Result<std::vector<ZipCentralRecord>> read_zip_central_directory(int fd, std::uint64_t expected_count);

}  // namespace qn
