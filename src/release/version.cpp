/*
 * Parses and orders version texts. parse_version trims, drops leading 'v's, splits off the
 * pre-release after the first '-' and turns each dot piece into a number through
 * next_version_part. is_newer compares two parsed results. platform_build looks up this platform's
 * key in a manifest's game map.
 */
#include "release/version.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace qn {

std::uint64_t next_version_part(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Catches overflow before it happens: value * 10 + digit fits only when value <= (UINT64_MAX -
    // digit) / 10, so twenty nines give 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

ParsedVersion parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  ParsedVersion parsed;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    parsed.pre_release = std::string(text.substr(dash + 1));
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = core.find('.', start);
    // With no dot left the length is npos, which takes the rest. An empty piece, as in "1..2",
    // gives 0, so parts is never empty.
    parsed.parts.push_back(next_version_part(core.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parsed;
}

bool is_newer(std::string_view a, std::string_view b) {
  const ParsedVersion pa = parse_version(a);
  const ParsedVersion pb = parse_version(b);
  const std::size_t n = std::max(pa.parts.size(), pb.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < pa.parts.size() ? pa.parts[i] : 0;
    const std::uint64_t y = i < pb.parts.size() ? pb.parts[i] : 0;
    // Missing trailing parts count as 0, so 1.2 and 1.2.0 compare equal.
    if (x != y) return x > y;
  }
  // A text without a pre-release is newer than one with it; when neither has one, they are equal.
  if (!pa.pre_release) return pb.pre_release.has_value();
  if (!pb.pre_release) return false;
  // Unsigned byte order; on a common prefix the longer text wins.
  const std::string& x = *pa.pre_release;
  const std::string& y = *pb.pre_release;
  // The arguments are swapped: a is newer when b's text orders first. For example, rc9 is newer
  // than rc10 because '1' < '9'.
  return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), [](char l, char r) {
    return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
  });
}

const Artifact* platform_build(const Manifest& manifest) {
  const auto it = manifest.game.find(std::string(kPlatformKey));
  return it == manifest.game.end() ? nullptr : &it->second;
}

}  // namespace qn
