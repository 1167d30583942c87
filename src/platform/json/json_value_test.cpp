/*
 * Checks json_parse against the strict rules: what it accepts and refuses, that duplicate keys
 * stay as ordered members, how each number form maps to a Kind, and that escapes in keys and
 * strings are decoded.
 */
#include "platform/json/json_value.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

using K = JsonValue::Kind;

TEST(JsonParse, AcceptsOneValueWithJsonWhiteSpaceAround) {
  for (const char* doc : {"{}", " \t\r\n[1] \n", "null", "\"x\""}) {
    EXPECT_TRUE(json_parse(doc).has_value()) << doc;
  }
}

TEST(JsonParse, RejectsWhatTheStrictRulesRefuse) {
  // A vertical tab is not JSON white space, and single quotes, a leading zero and trailing commas
  // are not JSON.
  const char* docs[] = {"", "\xEF\xBB\xBF{}", "{} x", "{} {}", "[1,]", "{\"a\":1,}", "// c\n{}",
                        "{\"a\":\"\xFF\"}", "\x0b{}", "'x'", "01"};
  for (const char* doc : docs) EXPECT_FALSE(json_parse(doc).has_value()) << doc;
}

TEST(JsonParse, KeepsDuplicateKeysInOrder) {
  auto v = json_parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "a");
  EXPECT_EQ(v->members[2].first, "a");
  EXPECT_EQ(v->members[2].second.unsigned_value, 3u);
}

TEST(JsonParse, TellsHowANumberWasWritten) {
  struct Case { const char* doc; K kind; std::uint64_t value; };
  // One past the 64-bit maximum falls to Fraction, and -0 counts as Negative though its value is
  // zero; unsigned_value stays 0 for every kind but Unsigned.
  const Case cases[] = {
      {"0", K::Unsigned, 0},
      {"18446744073709551615", K::Unsigned, 18446744073709551615ull},
      {"18446744073709551616", K::Fraction, 0},
      {"-0", K::Negative, 0},
      {"-1", K::Negative, 0},
      {"1.0", K::Fraction, 0},
      {"1e3", K::Fraction, 0},
      {"-1.5", K::Negative, 0},
  };
  for (const auto& c : cases) {
    auto v = json_parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    EXPECT_EQ(v->kind, c.kind) << c.doc;
    EXPECT_EQ(v->unsigned_value, c.value) << c.doc;
  }
}

TEST(JsonParse, UnescapesKeysAndStrings) {
  auto v = json_parse(R"({"ver\u0073ion":"a\"b\u00e9"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->members[0].first, "version");
  EXPECT_EQ(v->members[0].second.text, "a\"b\xC3\xA9");
}

}  // namespace
}  // namespace qn
