#pragma once
// Unpacking a gzip-compressed tar build archive into a folder.
#include <filesystem>
#include <string>

#include "install/contained_dir.h"
#include "platform/result.h"

namespace qn {

/// Extracts the tar stream in the first gzip member of `archive` below the folder `into`: modes
/// as `unpacked_mode` gives them and file and link times kept, no ownership, no extended attributes; entries
/// with ".." skipped, a leading "/" dropped, folder modes applied after all other entries, a
/// block of zeros ending the archive. Files' data is written on other threads while this one
/// decodes. An entry that would land outside `into` through a link stops it with "trying to
/// unpack outside of destination path: {}" (`shown`, the folder's path). Fails with the
/// system's text when the archive cannot be opened, with "Not enough disk space to unpack: {shown}
/// would have less than 256 MiB free" when what it writes (sparse holes included, a block per
/// entry) would come that close to filling the volume, else with "Bad archive: {}".
Status unpack_tar(const std::filesystem::path& archive, ContainedDir& into, const std::string& shown);

}  // namespace qn
