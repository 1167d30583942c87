/*
 * Splits on "/" one name at a time, keeping each non-empty name other than "."; the views share
 * the storage of `path`.
 */
#include "install/path_components.h"

namespace qn {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` allows one pass past the last slash, so the name after it is still taken; an empty name
  // there is simply dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace qn
