/*
 * Splits on '/' only, keeping each part that is neither empty nor ".", and refuses the whole path
 * at the first ".." part.
 */
#include "install/tar_entry_path.h"

namespace qn {

std::optional<std::string> tar_entry_path(std::string_view raw) {
  std::string clean;
  std::size_t start = 0;
  // "<=" lets the part after a final slash be seen; for "a/" that part is empty and skipped.
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view part = raw.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = end + 1;
  }
  if (clean.empty()) return std::nullopt;
  return clean;
}

}  // namespace qn
