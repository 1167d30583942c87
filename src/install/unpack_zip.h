#pragma once
// Unpacking a ZIP build archive into a folder, entry by entry.
#include <filesystem>

#include "install/contained_dir.h"
#include "platform/result.h"

namespace qn {

/// Writes every safe entry of the ZIP archive at `archive` below the folder `into`: folders are
/// created, files written with the mode their entry records (none for folders), unsafe names
/// skipped. Names, folders and files are made in archive order; the entries' data is inflated
/// and written on several threads. Fails with "Bad zip: {}" for the entry list and the entries,
/// or with the bare text of a failure to create a folder or file or to read or write an entry's
/// data; when several entries fail, the earliest entry's message.
Status unpack_zip(const std::filesystem::path& archive, ContainedDir& into);

}  // namespace qn
