/*
 * Checks that every well-formed case parses to the expected fields and writes back to exactly the
 * same text, and that each malformed text, including one past the 64-bit limit, is refused.
 */
#include "config/semantic_version.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(SemanticVersion, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    SemanticVersion version;
  } cases[] = {
      {"0.1.711", {0, 1, 711, "", ""}},
      {"1.2.3-beta.1", {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
      {"1.2.3-rc.1+sha.abc-def", {1, 2, 3, "rc.1", "sha.abc-def"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    auto parsed = semantic_version_parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
    EXPECT_EQ(semantic_version_text(*parsed), c.text);
  }
}

// Each text breaks one rule: a missing part, a leading zero, an extra part, a stray character, an
// empty identifier or overflow.
TEST(SemanticVersion, RefusesMalformedText) {
  for (const char* text : {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3.4", "1.2.x", "v1.2.3", " 1.2.3", "1.2.3-",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(semantic_version_parse(text)) << text;
  }
}

}  // namespace
}  // namespace qn
