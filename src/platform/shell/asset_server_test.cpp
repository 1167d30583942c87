/*
 * Checks serve_asset's fallback order, which responses get a policy header, how script sources
 * merge into a policy, content types by name and by leading bytes, and percent decoding. Most
 * tests build a small table of page files through OwnTable and compare each response with what
 * asset_get returns for the path the response says it served.
 */
#include "platform/shell/asset_server.h"

#include <gtest/gtest.h>

#include "platform/shell/asset_table_fixture.h"

namespace qn {
namespace {

// Returns '<absent>' for a missing header, so a check can compare with a string either way.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'";

// kPolicy has no script-src, so one is appended, starting from default-src's 'self' and ending
// with the table's global hash.
std::string expected_policy() { return std::string(kPolicy) + "; script-src 'self' 'sha256-bridge'"; }

// The page's files in miniature, with one global script hash as the build gives the bridge's.
struct PageFiles : OwnTable {
  PageFiles()
      : OwnTable({{"/index.html", "<!doctype html><p>page</p>"},
                  {"/app.js", "run();"},
                  {"/style.css", "p { margin: 0 }"},
                  {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                  {"/fonts/OFL.txt", "licence"},
                  {"/fonts/silkscreen.woff2", "wOF2 font"}},
                 {"'sha256-bridge'"}) {}
};

TEST(AssetServer, ResolvesRequestsWithTheFallBacks) {
  const PageFiles files;
  const AssetTable& table = files.table;
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // + ".html"
      {"/app.js", "/app.js"},
      {"app.js", "/app.js"},
      {"/App.js", "/index.html"},  // case matters: nothing found, so the entry page
      {"/APP.JS", "/index.html"},
      {"/no/such/file.png", "/index.html"},
      {"/fonts", "/index.html"},
      {"/fonts/OFL.txt", "/fonts/OFL.txt"},
      {"/fonts/silkscreen.woff2", "/fonts/silkscreen.woff2"},
  };
  // Paths match exactly, so '/App.js' finds nothing and falls through to the entry page, as does
  // '/fonts', which has neither '/fonts.html' nor '/fonts/index.html'.
  for (const Case& c : cases) {
    auto r = serve_asset(table, kPolicy, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->body, *asset_get(table, c.served)) << c.request;
  }
}

TEST(AssetServer, PolicyHeaderOnHtmlOnly) {
  const PageFiles files;
  const AssetTable& table = files.table;
  struct Case {
    const char* request;
    const char* content_type;
    bool policy;
  } cases[] = {
      {"/", "text/html; charset=utf-8", true},
      {"/missing", "text/html; charset=utf-8", true},
      {"/app.js", "text/javascript; charset=utf-8", false},
      {"/style.css", "text/css; charset=utf-8", false},
      {"/icon.svg", "image/svg+xml", false},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8", false},
      {"/fonts/silkscreen.woff2", "font/woff2", false},
  };
  for (const Case& c : cases) {
    auto r = serve_asset(table, kPolicy, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(header(*r, "Content-Type"), c.content_type) << c.request;
    // '/missing' falls back to the entry page and so carries the policy; no other file here does.
    EXPECT_EQ(header(*r, "Content-Security-Policy"), c.policy ? expected_policy() : "<absent>") << c.request;
    // The header count also shows that no other header is added.
    EXPECT_EQ(r->headers.size(), c.policy ? 2u : 1u) << c.request;
  }
}

TEST(AssetServer, NothingToServeWithoutAnEntryPage) {
  const AssetTable empty{};
  // An empty table has no slots, so even the lookup of the entry page fails.
  EXPECT_FALSE(serve_asset(empty, kPolicy, "/"));
  EXPECT_FALSE(serve_asset(empty, kPolicy, "/app.js"));
}

TEST(AssetServer, ScriptSourcesJoinThePolicy) {
  const std::vector<std::string> hash = {"'sha256-abc'"};
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; img-src data:", hash),
            "default-src 'self'; img-src data:; script-src 'self' 'sha256-abc'");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; script-src 'self' 'nonce-x'", hash),
            "default-src 'self'; script-src 'self' 'nonce-x' 'sha256-abc'");
  // Without default-src the new script-src starts from 'self'; with no sources, as on the next
  // line, the policy comes back unchanged.
  EXPECT_EQ(policy_with_script_sources("img-src data:", hash), "img-src data:; script-src 'self' 'sha256-abc'");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", {}), "default-src 'self'");
}

TEST(AssetServer, ContentTypesFromNameThenBytes) {
  auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"/bg.jpg", "", "image/jpeg"},
      {"/PHOTO.JPG", "", "image/jpeg"},
      {"/noext", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/noext", "  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"/noext", "plain words", "text/plain; charset=utf-8"},
      {"/noext", std::string("\xff\xfe\x00\x01", 4), "application/octet-stream"},
  };
  // '/PHOTO.JPG' matches by name despite its case; the '/noext' bodies go through the byte checks,
  // and the last one, not valid UTF-8, is expected to fall to octet-stream.
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, bytes(c.body)), c.type) << c.path << " " << c.body;
}

TEST(AssetServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b.txt"), "/a b.txt");
  EXPECT_EQ(percent_decode("/%41pp.js"), "/App.js");
  // A trailing '%', non-hex digits and a cut-off escape all stay as written.
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz"), "/%zz");
  EXPECT_EQ(percent_decode("/%4"), "/%4");
}

}  // namespace
}  // namespace qn
