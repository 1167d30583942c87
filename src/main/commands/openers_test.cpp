/*
 * Tests the choices behind the opener commands: which folder each `which` value maps to, and which
 * page texts become site addresses.
 */
#include "main/commands/openers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qn {
namespace {

TEST(OpenerChoices, FolderChoiceIsExact) {
  ::setenv("QUOR_NELITH_HOME", "/data/qn", 1);
  EXPECT_EQ(folder_to_open("user"), "/data/qn/user");
  EXPECT_EQ(folder_to_open("blueprints"), "/data/qn/user/blueprints");
  // Case, whitespace and traversal variants all fall back to the data directory.
  for (const char* other : {"", "USER", "Blueprints", "user ", "saves", "../etc"}) {
    EXPECT_EQ(folder_to_open(other), "/data/qn") << other;
  }
  ::unsetenv("QUOR_NELITH_HOME");
}

TEST(OpenerChoices, SitePages) {
  const std::string site = "https://quornelith.com";
  // Query and fragment text passes through unchanged, and an empty page gives the site root with a
  // trailing slash.
  const std::pair<const char*, Result<std::string>> cases[] = {
      {"", site + "/"},
      {"download", site + "/download"},
      {"///download", site + "/download"},
      {"news/2024?page=2#top", site + "/news/2024?page=2#top"},
      {"a.b/c.d", site + "/a.b/c.d"},
      {"..", fail("Not a site page")},
      {"a/../b", fail("Not a site page")},
      {"....", fail("Not a site page")},
      {"x..y", fail("Not a site page")},
      {"https://evil.example", fail("Not a site page")},
      {"/javascript://x", fail("Not a site page")},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(site_page_address(site, page), expected) << page;
}

}  // namespace
}  // namespace qn
