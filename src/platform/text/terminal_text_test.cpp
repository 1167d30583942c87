#include "platform/text/terminal_text.h"

#include <gtest/gtest.h>

#include "platform/text/utf8.h"

namespace qn {
namespace {

std::string run(char c, std::size_t n) { return std::string(n, c); }

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TerminalText, EscapesControlsAndBadBytesAndKeepsPrintableText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"1.4.0", "1.4.0"},
      {"", ""},
      {"Couldn't reach the release server (builder error)", "Couldn't reach the release server (builder error)"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE"},
      {"C:\\x1b is text", "C:\\x1b is text"},
      // The feed's forged report: title, clear screen, new lines, carriage return.
      {"1.4.0\x1b]0;pwned\x07\x1b[2J\ninstalled 9.9.9\rlatest    0.0.0",
       "1.4.0\\x1b]0;pwned\\x07\\x1b[2J\\x0ainstalled 9.9.9\\x0dlatest    0.0.0"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\x1f\x7f", "\\x09\\x1f\\x7f"},
      // C1 controls: U+0085 (next line), U+009B (a one-byte CSI); U+00A0 and U+00A9 stay.
      {"a\xC2\x85" "b\xC2\x9B" "2Jc\xC2\xA0\xC2\xA9", "a\\u{85}b\\u{9b}2Jc\xC2\xA0\xC2\xA9"},
      // Bytes that are not UTF-8, each escaped: a lone 0x9B, a cut sequence, an overlong form.
      {"x\x9B[2J", "x\\x9b[2J"},
      {"\xE2\x80", "\\xe2\\x80"},
      {"\xC0\xAF/\xFF", "\\xc0\\xaf/\\xff"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
}

TEST(TerminalText, ShortensLongRunsInTheMiddle) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::string long_name = "x/" + run('a', 3000) + "/" + run('b', 1270) + "z";  // 4,274 characters
  const Case cases[] = {
      {"at the limit", run('a', 200), run('a', 200)},
      {"one over", run('a', 100) + "X" + run('b', 100), run('a', 100) + ellipsis + run('b', 99)},
      {"a name in a message",
       "failed to unpack `" + long_name + "`: File name too long (os error 36)",
       "failed to unpack `x/" + run('a', 97) + ellipsis + run('b', 96) + "z`: File name too long (os error 36)"},
      {"each run alone", run('a', 150) + " " + run('b', 150), run('a', 150) + " " + run('b', 150)},
      {"after other white space", "a\xE3\x80\x80" + run('c', 300), "a\xE3\x80\x80" + run('c', 100) + ellipsis + run('c', 99)},
      // Escapes count as the characters they show and are never cut; nor is a multi-byte character.
      {"escapes at the cut", run('a', 98) + "\x1b\x1b" + run('b', 200),
       run('a', 98) + ellipsis + run('b', 99)},
      {"escapes kept whole", run('a', 96) + "\x1b" + run('b', 200), run('a', 96) + "\\x1b" + ellipsis + run('b', 99)},
      {"wide characters", repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 100) + ellipsis + repeat("\xC3\xA9", 99)},
      {"controls do not split runs", run('a', 150) + "\n" + run('b', 150),
       run('a', 100) + ellipsis + run('b', 99)},
  };
  for (const Case& c : cases) {
    const std::string shown = terminal_text(c.in);
    EXPECT_EQ(shown, c.out) << c.what;
    EXPECT_TRUE(is_valid_utf8(shown)) << c.what;
  }
}

TEST(TerminalText, NothingItGivesCanControlATerminal) {
  // Every byte value at every position of a short text, and every two-byte sequence.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in = {'x', static_cast<char>(a), static_cast<char>(b)};
      const std::string out = terminal_text(in);
      ASSERT_TRUE(is_valid_utf8(out)) << a << " " << b;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << a << " " << b;
        ASSERT_FALSE(byte == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
            << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace qn
