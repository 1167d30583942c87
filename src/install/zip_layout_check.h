#pragma once
// A check of a whole ZIP archive before any entry is written: no byte of the archive belongs to
// two entries (a local header and its data), so a few kilobytes cannot stand for many copies of
// one large deflate stream, and the sizes the entries declare can be weighed against the disk.
#include <cstdint>

#include "install/zip_central_directory.h"
#include "platform/result.h"

namespace qn {

/// Reads every record of `directory` (over the archive open on `fd`) and each entry's local
/// header, then rewinds the directory. Fails with "invalid Zip archive: Overlapping entries" when
/// two entries' local headers and data share a byte, or with the reader's texts for a damaged
/// record or local header and data beyond the directory's start. Gives the uncompressed bytes all
/// entries declare together (at most the largest 64-bit value).
Result<std::uint64_t> zip_check_layout(int fd, ZipCentralDirectory& directory);

}  // namespace qn
