// The version order: any texts, no crash; is_newer is a strict weak order (never both ways,
// never a text against itself, transitive, and "neither newer" is transitive too).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "release/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three version texts separated by line feeds.
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view v[3];
  for (auto& text : v) {
    const auto end = rest.find('\n');
    text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (qn::parse_version(v[0]).parts.empty()) std::abort();
  auto newer = [&](int a, int b) { return qn::is_newer(v[a], v[b]); };
  auto tied = [&](int a, int b) { return !newer(a, b) && !newer(b, a); };
  if (newer(0, 0)) std::abort();
  if (newer(0, 1) && newer(1, 0)) std::abort();
  if (newer(0, 1) && newer(1, 2) && !newer(0, 2)) std::abort();
  if (tied(0, 1) && tied(1, 2) && !tied(0, 2)) std::abort();
  return 0;
}
