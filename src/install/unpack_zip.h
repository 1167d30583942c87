#pragma once
// Unpacking a ZIP build archive into a folder, entry by entry.
#include <filesystem>

#include "platform/result.h"

namespace qn {

/// Writes every safe entry of the ZIP archive at `archive` below `into`: folders are created,
/// files written with the mode their entry records (none for folders), unsafe names skipped.
/// Fails with "Bad zip: {}" for the entry list and the entries, or with the bare text of a
/// failure to create a folder or file or to read or write an entry's data.
Status unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace qn
