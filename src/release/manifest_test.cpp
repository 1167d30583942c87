/*
 * Drives read_manifest with bodies it must reject and bodies it must accept. The cases cover the
 * positional array form of records, unknown members, duplicate keys and NUL characters inside JSON
 * strings. with_game wraps a game map in a minimal valid root, so each case varies only the part
 * under test.
 */
#include "release/manifest.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

constexpr const char* kArtifact = R"({"file":"f.tgz","url":"http://h/f.tgz","size":5,"sha256":"ab"})";

// game is spliced in unescaped, so it must itself be JSON.
std::string with_game(const std::string& game) { return R"({"version":"1.0","game":)" + game + "}"; }

TEST(ManifestReading, RejectsMalformedBodies) {
  const std::string art = kArtifact;
  // Covers non-object roots, a leading byte order mark, a second document after the first,
  // repeated or miscased root members, wrong types, and null where an object is needed. Sizes must
  // be plain non-negative integers within 64 bits, so -0, 1.0, 1e3, "10" and one past the largest
  // uint64 are all rejected.
  const std::string cases[] = {
      "", "null", "\"1.4.0\"", "42", "true", "<html></html>",
      "\xEF\xBB\xBF{\"version\":\"1\"}",
      R"({"version":"1"} {"version":"1"})",
      R"({"version":"1","version":"1"})",
      R"({"Version":"1"})",
      R"({"version":1})",
      R"({"version":null})",
      R"({"version":"1","game":null})",
      R"({"version":"1","game":[]})",
      R"({"version":"1","commit":5})",
      R"(["1.4.0"])",
      R"(["1.4.0",null,null,{},null,null])",
      with_game(R"({"linux":{"file":"f","url":"u","size":1.5,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":-1,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":-0,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":1.0,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":1e3,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":"10","sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"u","size":18446744073709551616,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"url":"u","size":1,"sha256":"x"}})"),
      with_game(R"({"macos-universal":["f","u",1]})"),
      with_game(R"({"a":)" + art + R"(,"a":{"file":"f"}})"),
      R"({"version":"1","launcher":{"files":{}}})",
      R"({"version":"1","launcher":[]})",
      R"({"version":"1","launcher":{"version":"2","files":null}})",
      std::string("{\"version\":\"1.4.0\"}\0<html></html>", 33),
      std::string(1000000, '[') + std::string(1000000, ']'),
      R"({"version":"1","x":1e})",
      R"({"version":"1","x":[1,]})",
  };
  // The 33-byte string keeps its embedded NUL and the HTML after it. The million-deep brackets
  // fail as a whole body, although SkipsUnknownMembers accepts the same text as a skipped member
  // value.
  for (const auto& body : cases) EXPECT_FALSE(read_manifest(body).has_value()) << body;
}

TEST(ManifestReading, ANulInATextThatBecomesAPathAUrlOrAVersionRejectsTheBody) {
  // This is the six-character JSON escape, so the NUL exists only after the string is decoded and
  // handed to the slot.
  const std::string nul = "\\u0000";
  // The array rows put the NUL in positional version, file and url elements, so the check holds
  // for both record forms.
  const std::string rejected[] = {
      R"({"version":"1.4.0)" + nul + R"(.1"})",
      R"([")" + nul + R"(",null,null,{},null])",
      with_game(R"({"macos-universal":{"file":"x.tar.gz)" + nul + R"(.zip","url":"u","size":1,"sha256":"x"}})"),
      with_game(R"({"macos-universal":{"file":"f","url":"http://127.0.0.1:1/good)" + nul +
                R"(@other.test:1/x","size":1,"sha256":"x"}})"),
      with_game(R"({"other":["f)" + nul + R"(","u",1,"x"]})"),
      R"({"version":"1","launcher":{"version":"2)" + nul + R"("}})",
      R"({"version":"1","launcher":{"version":"2","files":{"a":["f","u)" + nul + R"(",1,"x"]}}})",
  };
  for (const auto& body : rejected) EXPECT_FALSE(read_manifest(body).has_value()) << body;
  // Texts that become none of these keep what they hold.
  const auto kept = read_manifest(R"({"version":"1","commit":"c)" + nul + R"(","publishedAt":")" + nul +
                                  R"(","game":{"k)" + nul + R"(":{"file":"f","url":"u","size":1,"sha256":"a)" + nul +
                                  R"("}}})");
  ASSERT_TRUE(kept);
  // The explicit length keeps the NUL; the constructor from a plain literal would stop at it.
  EXPECT_EQ(kept->commit, std::string("c\0", 2));
  EXPECT_EQ(kept->published_at, std::string("\0", 1));
  EXPECT_EQ(kept->game.at(std::string("k\0", 2)).sha256, std::string("a\0", 2));
}

TEST(ManifestReading, AcceptsBothFormsAndOptionalFields) {
  auto only_version = read_manifest(R"({"version":"1.4.0"})");
  ASSERT_TRUE(only_version);
  EXPECT_EQ(only_version->version, "1.4.0");
  EXPECT_FALSE(only_version->commit);
  EXPECT_FALSE(only_version->published_at);
  EXPECT_TRUE(only_version->game.empty());
  EXPECT_FALSE(only_version->launcher);

  // Array elements fill fields in declaration order: version, commit, publishedAt, game, launcher.
  // A sixth element is rejected in RejectsMalformedBodies.
  auto array = read_manifest(R"(["1.4.0",null,null,{},null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->version, "1.4.0");

  // Accepts surrounding whitespace, a skipped unknown member and null for an optional string. It
  // also accepts a four-element artifact array holding the largest uint64, an empty map key and a
  // one-element launcher array.
  auto full = read_manifest(
      " {\"version\":\"2.0\",\"commit\":null,\"publishedAt\":\"yesterday\",\"extra\":[1,[2,{}]],"
      "\"game\":{\"macos-universal\":[\"a.zip\",\"http://x/a.zip\",18446744073709551615,\"AB\"],\"\":" +
      std::string(kArtifact) + "},\"launcher\":[\"0.2\"]}\n\t");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->published_at, "yesterday");
  EXPECT_FALSE(full->commit);
  ASSERT_EQ(full->game.size(), 2u);
  EXPECT_EQ(full->game.at("macos-universal").size, 18446744073709551615ull);
  EXPECT_EQ(full->game.at("").file, "f.tgz");
  ASSERT_TRUE(full->launcher);
  EXPECT_EQ(full->launcher->version, "0.2");
  EXPECT_TRUE(full->launcher->files.empty());
}

TEST(ManifestReading, SkipsUnknownMembersWhateverTheirValue) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  // These are unknown values that would fail if they were read: deep nesting, numbers beyond
  // double range or 401 digits long, and an object whose version has the wrong type.
  const std::string values[] = {deep, "1e400", std::string(401, '9'), "-1e400", "{\"version\":5}"};
  for (const auto& v : values) {
    const std::string art = R"({"x":)" + v + R"(,"file":"f","url":"u","size":1,"sha256":"s"})";
    auto m = read_manifest(R"({"x":)" + v + R"(,"version":"1.4.0","game":{"macos-universal":)" + art +
                           R"(},"launcher":{"version":"2","x":)" + v + "}}");
    // Only the first 20 characters go into the failure message, because one value is two million
    // bytes long.
    ASSERT_TRUE(m) << v.substr(0, 20);
    EXPECT_EQ(m->version, "1.4.0");
    EXPECT_EQ(m->game.at("macos-universal").size, 1u);
    EXPECT_EQ(m->launcher->version, "2");
  }
}

TEST(ManifestReading, LaterMapMemberWins) {
  // Both duplicates are valid here; a later duplicate that is invalid rejects the body, as in
  // RejectsMalformedBodies.
  auto m = read_manifest(with_game(
      R"({"macos-universal":{"file":"first","url":"u","size":0,"sha256":"x"},"macos-universal":{"file":"second","url":"u","size":0,"sha256":"x"}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->game.at("macos-universal").file, "second");
}

TEST(ManifestReading, LauncherObjectWithOnlyVersionHasNoFiles) {
  auto m = read_manifest(R"({"version":"1","launcher":{"version":"0.1.712"}})");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->launcher);
  EXPECT_EQ(m->launcher->version, "0.1.712");
  EXPECT_TRUE(m->launcher->files.empty());
}

}  // namespace
}  // namespace qn
