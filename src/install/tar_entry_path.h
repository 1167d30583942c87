#pragma once
// Where a tar entry lands, as a pure rule (no file system involved).
#include <optional>
#include <string>
#include <string_view>

namespace qn {

/// The entry's path relative to the destination: a leading "/", empty parts and "." parts
/// dropped; nothing when a ".." part appears anywhere or nothing is left.
std::optional<std::string> tar_entry_path(std::string_view raw);

}  // namespace qn
