/*
 * Checks feed_url and site_url against QUOR_RELEASE_FEED, including unset, empty and invalid UTF-8
 * values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "release/feed.h"

namespace qn {
namespace {

TEST(FeedUrl, DerivesFeedAndSiteFromTheEnvironment) {
  struct Case { const char* env; std::string feed, site; };
  const std::string def = default_feed_url();
  // The rows show the site cut at the first "/api/" only, case-sensitively, with no trimming of
  // blanks.
  const Case cases[] = {
      {nullptr, def, def.substr(0, def.find("/api/"))},
      {"", "", ""},
      {"\xFF\xFE", def, def.substr(0, def.find("/api/"))},
      {" http://h/api/x ", " http://h/api/x ", " http://h"},
      {"http://h/a/api/b/api/c", "http://h/a/api/b/api/c", "http://h/a"},
      {"http://h/manifest.json", "http://h/manifest.json", "http://h/manifest.json"},
      {"/api/releases/latest", "/api/releases/latest", ""},
      {"http://h/API/releases", "http://h/API/releases", "http://h/API/releases"},
  };
  for (const auto& c : cases) {
    if (c.env) setenv("QUOR_RELEASE_FEED", c.env, 1); else unsetenv("QUOR_RELEASE_FEED");
    EXPECT_EQ(feed_url(), c.feed);
    EXPECT_EQ(site_url(), c.site);
  }
  // The variable is process-wide, so it is unset before later tests run.
  unsetenv("QUOR_RELEASE_FEED");
  EXPECT_TRUE(def.starts_with("https://"));
  EXPECT_TRUE(def.ends_with("/api/releases/latest"));
}

}  // namespace
}  // namespace qn
