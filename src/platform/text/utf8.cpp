/*
 * Classifies and decodes UTF-8 by the maximal-subpart rule, then builds validation, lossy
 * conversion, single-sequence lookup and White_Space trimming on top of it. sequence_length is the
 * one place that judges bytes: a positive result is a well-formed sequence's length, and a
 * negative one is the count of bytes to replace or skip. decode runs only after a positive length,
 * and trim_unicode_space uses both functions to strip White_Space code points from either end.
 */
#include "platform/text/utf8.h"

#include <cstdint>

namespace qn {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of the maximal ill-formed
// prefix as a negative number (at least 1 byte), following the Unicode "maximal subpart" rule.
int sequence_length(std::string_view s, std::size_t i) {
  // The caller must pass i < s.size(); only the bytes after the lead byte are bounds-checked.
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed second-byte ranges reject overlong forms (after E0 or F0), surrogates (after
    // ED) and values above U+10FFFF (after F4). For example, ED A0 80 fails at k = 1 and returns
    // -1, so each of its three bytes becomes its own replacement.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so that one byte alone is
    // ill-formed.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A truncated sequence counts every valid byte seen so far: E2 82 at the end of the text gives
    // -2, which is one replacement for both bytes.
    if (i + k >= s.size()) return -k;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

// Decodes the code point of a well-formed sequence of length n at i.
char32_t decode(std::string_view s, std::size_t i, int n) {
  const auto b = [&](int k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
  const int n = sequence_length(bytes, at);
  if (n < 0) return {static_cast<std::size_t>(-n), std::nullopt};
  return {static_cast<std::size_t>(n), decode(bytes, at, n)};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // This is U+FFFD in UTF-8, written once per maximal ill-formed subsequence; -n is at least
      // 1, so the loop always advances.
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  // From the front: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const int n = sequence_length(text, begin);
    if (n < 0 || !is_unicode_white_space(decode(text, begin, n))) break;
    begin += static_cast<std::size_t>(n);
  }
  // From the back: find each sequence start by walking over continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const int n = sequence_length(text, start);
    if (n < 0 || start + static_cast<std::size_t>(n) != end || !is_unicode_white_space(decode(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace qn
