#include "platform/json/json_record_reader.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qn
