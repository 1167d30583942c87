#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// The UTF-8 sequence that starts at byte `at`: its length and code point, or, where the bytes are
/// ill-formed, the length of the maximal ill-formed subsequence (at least 1) and no code point.
struct Utf8Sequence {
  std::size_t length = 1;
  std::optional<char32_t> code_point;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

/// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

/// `text` without the Unicode White_Space characters at both ends (text assumed UTF-8).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace qn
