#pragma once
// Unpacking a ZIP build archive into a folder, entry by entry.
#include <filesystem>
#include <string>

#include "install/contained_dir.h"
#include "platform/result.h"

namespace qn {

/// Writes every safe entry of the ZIP archive at `archive` below the folder `into`: folders are
/// created, files written with the mode their entry records (none for folders), unsafe names
/// skipped. Names, folders and files are made in archive order; the entries' data is inflated
/// and written on several threads. Fails with "Bad zip: {}" for the entry list and the entries,
/// or with the bare text of a failure to create a folder or file or to read or write an entry's
/// data; when several entries fail, the earliest entry's message. Before anything is written,
/// entries that share bytes of the archive give "Bad zip: invalid Zip archive: Overlapping
/// entries", and sizes that add up to more than the volume has free give "Bad zip: the archive
/// unpacks to {N} bytes, more than the {M} bytes free"; writing stops with "Not enough disk space
/// to unpack: {shown} would have less than 256 MiB free". Modes follow `unpacked_mode`.
Status unpack_zip(const std::filesystem::path& archive, ContainedDir& into, const std::string& shown);

}  // namespace qn
