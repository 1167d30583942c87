// The tar entry-path rule on any bytes: what it keeps never climbs, never starts at the root and
// holds no empty or "." part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/contained_dir.h"
#include "install/tar_entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto path = qn::tar_entry_path(raw);
  if (!path) return 0;
  if (path->empty() || path->front() == '/' || path->back() == '/') std::abort();
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find('/', start);
    if (end == std::string_view::npos) end = path->size();
    const std::string_view part(path->data() + start, end - start);
    if (part.empty() || part == "." || part == "..") std::abort();
    start = end + 1;
  }
  (void)qn::path_fits(*path);
  return 0;
}
