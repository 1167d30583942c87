#pragma once
#include <string>
#include <string_view>

namespace qn {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// `text` without the Unicode White_Space characters at both ends (text assumed UTF-8).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace qn
