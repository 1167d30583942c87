/*
 * Exercises the asset table through OwnTable fixtures built from the tests' own files, so each
 * test controls exactly which paths and texts exist. The tests cover lookup through asset_get, the
 * acceptance rules of brotli_decode on damaged streams, and the order of the policy sources from
 * asset_csp_hashes.
 */
#include "platform/shell/asset_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/shell/asset_table_fixture.h"

namespace qn {
namespace {

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// The only tolerated difference is a missing leading slash; case changes, a trailing space, a
// doubled slash, a path prefix, a directory name, "/" and "" all miss.
TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  OwnTable own({{"/index.html", "<p>page</p>"}, {"/app.js", "run();"}, {"/fonts/OFL.txt", "licence"}});
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/app.js", "run();"},
      {"app.js", "run();"},  // the leading slash is put in front
      {"fonts/OFL.txt", "licence"},
      {"/App.js", "<none>"},
      {"/APP.JS", "<none>"},
      {"/app.js ", "<none>"},
      {"//app.js", "<none>"},
      {"/app", "<none>"},
      {"/", "<none>"},
      {"", "<none>"},
      {"/fonts", "<none>"},
      {"/missing.css", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(asset_get(own.table, c.path)), c.expected) << c.path;
}

TEST(AssetTable, EveryCallDecodesIntoAFreshBuffer) {
  OwnTable own({{"/a.txt", std::string(100000, 'x') + "end"}});
  auto first = asset_get(own.table, "/a.txt");
  auto second = asset_get(own.table, "/a.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 100003u);
  // Different data pointers show that the two calls did not share one decoded buffer, while the
  // contents stay equal.
  EXPECT_NE(first->data(), second->data());
  EXPECT_EQ(*first, *second);
}

TEST(AssetTable, StreamsThatDoNotDecodeAreMissingFiles) {
  const std::vector<std::uint8_t> good = brotli_compress(std::string(20000, 'a') + "tail");
  // Three ways to spoil a good stream: keep only its first half, append one byte after a complete
  // stream, or use bytes that are no stream at all. The empty input is rejected as well.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x42);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  std::vector<std::uint8_t> empty;
  EXPECT_TRUE(brotli_decode(good));
  EXPECT_FALSE(brotli_decode(truncated));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode(garbage));
  EXPECT_FALSE(brotli_decode(empty));
}

TEST(AssetTable, ManyKeysEachFindTheirOwnEntry) {
  std::vector<std::pair<std::string, std::string>> files;
  // With i % 7 in the directory, file1 lives in dir1, so "/dir0/file1" is missing even though both
  // of its parts occur in other keys.
  for (int i = 0; i < 60; ++i) files.emplace_back("/dir" + std::to_string(i % 7) + "/file" + std::to_string(i), std::to_string(i));
  OwnTable own(files);
  for (const auto& [path, text] : files) EXPECT_EQ(text_of(asset_get(own.table, path)), text);
  EXPECT_EQ(text_of(asset_get(own.table, "/dir0/file1")), "<none>");
}

TEST(AssetTable, PolicySourcesArePageHashesThenGlobalOnes) {
  const std::string_view index_sources[] = {"'sha256-page'", "'sha256-inline'"};
  const PageHashes pages[] = {{"/index.html", index_sources}};
  OwnTable own({{"/index.html", "<p>page</p>"}}, {"'sha256-global'"});
  // Set after construction because the fixture always leaves page_hashes empty; `pages` outlives
  // every check below. "index.html" gets only the global source, because asset_csp_hashes does not
  // add the leading slash.
  own.table.page_hashes = pages;
  EXPECT_EQ(asset_csp_hashes(own.table, "/index.html"),
            (std::vector<std::string>{"'sha256-page'", "'sha256-inline'", "'sha256-global'"}));
  EXPECT_EQ(asset_csp_hashes(own.table, "/other.html"), (std::vector<std::string>{"'sha256-global'"}));
  EXPECT_EQ(asset_csp_hashes(own.table, "index.html"), (std::vector<std::string>{"'sha256-global'"}));
}

}  // namespace
}  // namespace qn
