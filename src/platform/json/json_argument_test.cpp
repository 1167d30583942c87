#include "platform/json/json_argument.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

using K = JsonArgument::Kind;

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonArgument, GivesTheValueUnderTheKeyWithItsType) {
  struct Case {
    std::string doc;
    K kind;
    std::string description;
  };
  const Case cases[] = {
      {R"({"k":"a\"b\u00e9"})", K::string, "string \"a\"b\xC3\xA9\""},
      {R"({"\u006b":"escaped key"})", K::string, "string \"escaped key\""},
      {R"({"k":true})", K::boolean, "boolean `true`"},
      {R"({"k":false})", K::boolean, "boolean `false`"},
      {R"({"k":null})", K::null, "null"},
      {R"({"k":0})", K::unsigned_integer, "integer `0`"},
      {R"({"k":18446744073709551615})", K::unsigned_integer, "integer `18446744073709551615`"},
      {R"({"k":18446744073709551616})", K::other_number, "a floating point number"},
      {R"({"k":1.0})", K::other_number, "a floating point number"},
      {R"({"k":1e3})", K::other_number, "a floating point number"},
      {R"({"k":-0})", K::negative_number, "a negative number"},
      {R"({"k":-1.5})", K::negative_number, "a negative number"},
      {R"({"k":-99999999999999999999})", K::negative_number, "a negative number"},
      {R"({"k":[1,{"k":2}]})", K::array, "a sequence"},
      {R"({"k":{"k":"inner"}})", K::object, "a map"},
      {R"({"k":"first","k":7})", K::unsigned_integer, "integer `7`"},  // the last of repeated keys
      {R"({"K":"x","k ":"y"})", K::missing, "nothing"},
      {R"({"x":{"k":"inner"}})", K::missing, "nothing"},
      {R"(["k","v"])", K::missing, "nothing"},
      {R"("k")", K::missing, "nothing"},
      {" \t\r\n{\"k\":1} \n", K::unsigned_integer, "integer `1`"},
  };
  for (const Case& c : cases) {
    const auto v = json_argument(c.doc, "k");
    ASSERT_TRUE(v) << c.doc << ": " << v.error();
    EXPECT_EQ(v->kind, c.kind) << c.doc;
    EXPECT_EQ(v->type_description(), c.description) << c.doc;
  }
}

TEST(JsonArgument, RefusesWhatIsNotExactlyOneJsonValue) {
  const std::string docs[] = {
      "",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{} {}",
      "[1,]",
      "{\"a\":1,}",
      "// c\n{}",
      "{\"k\":\"\xFF\"}",
      "\x0b{}",
      "'x'",
      "01",
      std::string("{\"k\":\"v\"}\0trailing", 18),  // bytes after a NUL still count
      std::string("{\"k\":\"v\"}\0", 10),
      std::string("{\"k\":\"a\0b\"}", 11),
      std::string(1000000, '['),  // opened a million times, never closed
  };
  for (const std::string& doc : docs) EXPECT_FALSE(json_argument(doc, "k").has_value()) << doc.substr(0, 40);
}

TEST(JsonArgument, DeepNestingIsReadWithoutATreeOrRecursion) {
  // A million levels under the key, beside it and as the whole document: each ends normally
  // (the launcher once crashed tearing such a tree down).
  const std::string levels = deep(1000000);
  const auto under_key = json_argument("{\"k\":" + levels + "}", "k");
  ASSERT_TRUE(under_key);
  EXPECT_EQ(under_key->kind, K::array);
  const auto beside = json_argument("{\"x\":" + levels + ",\"k\":\"v\"}", "k");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->text, "v");
  const auto whole = json_argument(levels, "k");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->kind, K::missing);
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 500000; ++i) s += "{\"k\":";
    s += "1";
    s += std::string(500000, '}');
    return s;
  }();
  const auto nested_objects = json_argument(objects, "k");
  ASSERT_TRUE(nested_objects);
  EXPECT_EQ(nested_objects->kind, K::object);
}

}  // namespace
}  // namespace qn
