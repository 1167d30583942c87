#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequence) {
  struct Case { std::string in, out; };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                       // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x80\x80\x80", r + r + r + r},   // overlong lead: each byte on its own
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xC0\xAF", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},   // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {" \t1.2\r\n", "1.2"},
      {"\xC2\xA0" "1.2" "\xE3\x80\x80", "1.2"},     // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},                // line separator, next line
      {"1. 2", "1. 2"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},      // zero-width space is no white space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qn
