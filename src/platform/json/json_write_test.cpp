/*
 * Checks that json_quote escapes only what JSON requires and that the helpers write null when
 * there is no value.
 */
#include "platform/json/json_write.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(JsonQuote, UsesTheFewestEscapes) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"builds/latest.tgz", "\"builds/latest.tgz\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xF0\x9F\x8E\xAE", "\"\xC3\xA9\xF0\x9F\x8E\xAE\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out);
}

TEST(JsonQuote, WritesNullForNothing) {
  EXPECT_EQ(json_quote_or_null(std::nullopt), "null");
  EXPECT_EQ(json_number_or_null(std::nullopt), "null");
  EXPECT_EQ(json_number_or_null(18446744073709551615ull), "18446744073709551615");
}

}  // namespace
}  // namespace qn
