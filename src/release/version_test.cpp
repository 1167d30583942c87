/*
 * Tests version ordering in both directions on worked pairs, the parsing of pieces and
 * pre-release, and exact-key lookup of the platform build.
 */
#include "release/version.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(VersionOrder, WorkedComparisonsInBothDirections) {
  struct Case { std::string a, b; bool a_newer, b_newer; };
  // A row with both flags false means the two versions are equal. Only lowercase 'v' is stripped,
  // so V1.2 parses as 0.2. A '+' counts only at the start of a piece, so 1.2.3+b parses as 1.2.0.
  const Case cases[] = {
      {"1.10", "1.9", true, false},
      {"1.2", "1.2.0", false, false},
      {"2", "1.99.99", true, false},
      {"1.0.0", "1.0.0-rc1", true, false},
      {"1.0.0", "1.0.0-", true, false},
      {"1.0.0-rc10", "1.0.0-rc9", false, true},
      {"1.0.0-rc.1", "1.0.0-rc", true, false},
      {"1.0.0-beta", "1.0.0-alpha.1", true, false},
      {"v1.2", "1.2", false, false},
      {"vv1.2", "1.2", false, false},
      {"V1.2", "1.2", false, true},
      {" \t1.2\n ", "1.2", false, false},
      {"", "0", false, false},
      {"1..2", "1.0.2", false, false},
      {"1.2.x", "1.2.0", false, false},
      {"1.2.3+b", "1.2.3", false, true},
      {"1.+2", "1.2", false, false},
      {"01.2", "1.2", false, false},
      {"18446744073709551616", "0", false, false},
      {"1.2-beta-2", "1.2-beta", true, false},
      {"1.-2", "1.0-2", false, false},
      {"0.1.712-beta", "0.1.711", true, false},
      {"0.1.711-beta", "0.1.711", false, true},
      // Beyond the worked rows.
      {"18446744073709551615", "18446744073709551614", true, false},
      {"1.2-\xC3\xA9", "1.2-z", true, false},  // bytes compare unsigned
      {"1. 2", "1.0", false, false},             // inner blanks are not trimmed
      {"1.\xD9\xA3", "1.0", false, false},       // non-ASCII digits count as 0
  };
  // Each row is checked both ways, so an equal pair must give false twice.
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.a, c.b), c.a_newer) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(is_newer(c.b, c.a), c.b_newer) << '"' << c.b << "\" vs \"" << c.a << '"';
    // No text may be newer than itself, including ill-formed ones.
    EXPECT_FALSE(is_newer(c.a, c.a)) << c.a;
  }
}

TEST(VersionOrder, ParsesPiecesAndPreRelease) {
  struct Case { std::string text; std::vector<std::uint64_t> parts; std::optional<std::string> pre; };
  // "-" gives an empty pre-release rather than none, and everything after the first dash stays in
  // the pre-release.
  const Case cases[] = {
      {"v", {0}, std::nullopt},
      {"", {0}, std::nullopt},
      {"-", {0}, ""},
      {"00000000000000000001", {1}, std::nullopt},
      {"99999999999999999999", {0}, std::nullopt},
      {"1.2.", {1, 2, 0}, std::nullopt},
      {"++1", {0}, std::nullopt},
      {"1.2-a-b", {1, 2}, "a-b"},
  };
  for (const auto& c : cases) {
    const ParsedVersion p = parse_version(c.text);
    EXPECT_EQ(p.parts, c.parts) << c.text;
    EXPECT_EQ(p.pre_release, c.pre) << c.text;
  }
}

TEST(PlatformBuild, MatchesTheKeyExactly) {
  Manifest m;
  EXPECT_EQ(platform_build(m), nullptr);
  // Keys that differ only in case or by a leading space must not match.
  m.game["MACOS-UNIVERSAL"] = Artifact{"a", "u", 1, "x"};
  m.game[" macos-universal"] = Artifact{"b", "u", 1, "x"};
  EXPECT_EQ(platform_build(m), nullptr);
  m.game["macos-universal"] = Artifact{"c", "u", 1, "x"};
  ASSERT_NE(platform_build(m), nullptr);
  EXPECT_EQ(platform_build(m)->file, "c");
}

}  // namespace
}  // namespace qn
