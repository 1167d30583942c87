#pragma once
// Unpacking a gzip-compressed tar build archive into a folder.
#include <filesystem>

#include "platform/result.h"

namespace qn {

/// Extracts the tar stream in the first gzip member of `archive` below `into`: modes (all twelve
/// bits) and file and link times kept, no ownership, no extended attributes; entries with ".."
/// skipped, a leading "/" dropped, folder modes applied after all other entries, a block of zeros
/// ending the archive. An entry that would land outside `into` through a link stops it. Fails with
/// the system's text when the archive cannot be opened, else with "Bad archive: {}".
Status unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace qn
