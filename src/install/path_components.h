#pragma once
// A relative path split at its slashes, as the folder walks take it one name at a time.
#include <string_view>
#include <vector>

namespace qn {

/// The names in `path` from first to last, empty ones and "." dropped ("a//./b/" gives a, b);
/// ".." is kept as a name. The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace qn
