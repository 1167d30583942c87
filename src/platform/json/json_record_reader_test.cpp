#include "platform/json/json_record_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/json/json_long_strings.h"

namespace qn {
namespace {

// A small record: {"name": string (required), "size": u64 (optional)}, or ["name", size].
struct Pair {
  std::string name;
  std::uint64_t size = 0;
};

Result<Pair> read_pair(std::string_view doc) {
  Pair p;
  JsonSlot root = json_record_slot(
      [&p]() -> std::vector<JsonField> {
        return {{"name", json_string_slot(p.name), true}, {"size", json_u64_slot(p.size), false}};
      },
      1);
  if (auto r = json_read(doc, root); !r) return fail(r.error());
  return p;
}

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonRecordReader, SkipsUnknownValuesOfAnyShapeAndDepth) {
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i < 200000; ++i) s += "}";
    return s;
  }();
  const std::string unknown_values[] = {
      nested(1000000, '[', ']'),
      deep_objects,
      "1e400",
      "-1e400",
      std::string(401, '7'),
      "18446744073709551616",
      R"({"name":1,"size":"x","name":2})",  // the record's own keys mean nothing one level down
      R"([null,true,false,"",{},[],0.5,-0])",
  };
  for (const auto& value : unknown_values) {
    auto p = read_pair(R"({"x":)" + value + R"(,"name":"n","size":7})");
    ASSERT_TRUE(p) << value.substr(0, 40) << ": " << p.error();
    EXPECT_EQ(p->name, "n");
    EXPECT_EQ(p->size, 7u);
  }
}

TEST(JsonRecordReader, RejectsWhatTheStrictRulesRefuse) {
  const std::string docs[] = {
      "",
      " ",
      "\xEF\xBB\xBF{\"name\":\"n\"}",
      std::string("{\"name\":\"n\"}\0<html>", 19),
      std::string("{\"name\":\"n\"}\0", 13),
      std::string("{\"name\":\"n\0\"}", 13),
      "{\"name\":\"n\"} x",
      "{\"name\":\"n\"} {}",
      "{\"name\":\"n\",}",
      "// c\n{\"name\":\"n\"}",
      "\x0b{\"name\":\"n\"}",
      "{\"name\":\"\xFF\"}",
      "{\"name\":\"n\",\"x\":1e}",        // an unknown value must still be well formed
      "{\"name\":\"n\",\"x\":01}",
      "{\"name\":\"n\",\"x\":[1,]}",
      "{\"name\":\"n\",\"x\":" + nested(100000, '[', ']').substr(1) + "}",  // unbalanced
      "{\"name\":\"n\",\"name\":\"n\"}",
      "{\"name\":null}",
      "{\"size\":1}",
      "{\"name\":\"n\",\"size\":null}",
      "{\"name\":\"n\",\"size\":-0}",
      "{\"name\":\"n\",\"size\":1.0}",
      "{\"name\":\"n\",\"size\":1e3}",
      "{\"name\":\"n\",\"size\":18446744073709551616}",
      "[]",
      "[\"n\",1,2]",
      "null",
      "\"n\"",
      "7",
  };
  for (const auto& doc : docs) EXPECT_FALSE(read_pair(doc)) << doc.substr(0, 40);
}

TEST(JsonRecordReader, ReadsBothFormsWithWhiteSpaceAround) {
  struct Case { std::string doc, name; std::uint64_t size; };
  const Case cases[] = {
      {" \t\r\n{\"na\\u006de\":\"a\\\"b\\u00e9\"} \n", "a\"b\xC3\xA9", 0},
      {"[\"n\"]", "n", 0},
      {"[\"n\",18446744073709551615]", "n", 18446744073709551615ull},
      {"{\"Name\":1,\"name\":\"n\",\"size\":0}", "n", 0},
  };
  for (const auto& c : cases) {
    auto p = read_pair(c.doc);
    ASSERT_TRUE(p) << c.doc << ": " << p.error();
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->size, c.size);
  }
}

TEST(JsonRecordReader, MapKeepsTheLaterMemberOfAName) {
  std::map<std::string, std::uint64_t> map;
  JsonSlot root;
  root.open = [&map](bool object) -> std::unique_ptr<JsonContainerReader> {
    if (!object) return nullptr;
    return std::make_unique<JsonMapReader>([&map](std::string name) { return json_u64_slot(map[name]); });
  };
  ASSERT_TRUE(json_read(R"({"a":1,"":2,"a":3})", root));
  EXPECT_EQ(map, (std::map<std::string, std::uint64_t>{{"", 2}, {"a", 3}}));
  EXPECT_FALSE(json_read(R"({"a":1,"a":"x"})", root));
  EXPECT_FALSE(json_read(R"([1])", root));
}

// Strings longer than the parser's share are checked and decoded in place: a document reads the
// same whether its strings are short or long, in a member that is read or in one that is skipped.
TEST(JsonRecordReader, LongStringsReadAsShortOnes) {
  const std::string pad(kLongString, 'a');
  struct Case { std::string body; bool ok; std::string decoded; };  // the string's text inside its quotes
  const Case cases[] = {
      {"plain", true, "plain"},
      {R"(\\ \" \/ \b\f\n\r\t \u00e9\u00E9)", true, "\\ \" / \b\f\n\r\t \xC3\xA9\xC3\xA9"},
      {"\\ud83d\\ude00 \xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
      {R"(ends with an escaped quote\")", true, "ends with an escaped quote\""},
      {R"(\ud83d)", false, ""},         // a high surrogate alone
      {R"(\ud83dx\ude00)", false, ""},  // a split pair
      {R"(\ude00)", false, ""},         // a low surrogate alone
      {R"(\ud83d\u0041)", false, ""},   // a high surrogate before a plain unit
      {R"(\x)", false, ""},
      {R"(\u12g4)", false, ""},
      {R"(\u12 x)", false, ""},
      {"tab\\tok, raw tab\tbad", false, ""},
      {"\x7F is fine, \x1F is not", false, ""},
      {"\xC0\xAF", false, ""},      // an overlong form
      {"\xED\xA0\x80", false, ""},  // a surrogate in UTF-8
  };
  for (const auto& c : cases) {
    for (const std::string& text : {c.body, pad + c.body, c.body + pad}) {
      const bool long_one = text.size() > c.body.size();
      const std::string what = c.body + (long_one ? " (long)" : "");
      // Skipped in an unknown member, and as an unknown member's name.
      EXPECT_EQ(bool(read_pair("{\"x\":\"" + text + "\",\"name\":\"n\"}")), c.ok) << what;
      EXPECT_EQ(bool(read_pair("{\"" + text + "\":1,\"name\":\"n\"}")), c.ok) << what;
      // Read into a field: the exact text.
      auto p = read_pair("[\"" + text + "\",1]");
      ASSERT_EQ(bool(p), c.ok) << what;
      if (!p) continue;
      const std::string expected =
          !long_one ? c.decoded : (text.starts_with(pad) ? pad + c.decoded : c.decoded + pad);
      EXPECT_EQ(p->name, expected) << what;
    }
  }
}

TEST(JsonRecordReader, LongStringsSideBySideAndAtTheEdges) {
  const std::string pad(kLongString + 1, 'b');
  // A long key and a long value one byte apart, then a long value read into a field.
  auto p = read_pair("{\"" + pad + "\":\"" + pad + "\",\"name\":\"" + pad + "\"}");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, pad);
  // The map hands a long key over as it is written.
  std::map<std::string, std::uint64_t> map;
  JsonSlot root;
  root.open = [&map](bool) -> std::unique_ptr<JsonContainerReader> {
    return std::make_unique<JsonMapReader>([&map](std::string name) { return json_u64_slot(map[name]); });
  };
  ASSERT_TRUE(json_read("{\"" + pad + "\":1}", root));
  EXPECT_EQ(map, (std::map<std::string, std::uint64_t>{{pad, 1}}));
  // A long string that is the whole document, one never closed, and one after the value.
  EXPECT_FALSE(read_pair("\"" + pad + "\""));
  EXPECT_FALSE(read_pair("{\"name\":\"" + pad));
  EXPECT_FALSE(read_pair("{\"name\":\"n\"}\"" + pad + "\""));
  // A stand-in's own text written in a document is only text.
  auto q = read_pair(R"(["\u0000long-string-1-0"])");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, std::string("\0long-string-1-0", 16));
}

}  // namespace
}  // namespace qn
