/*
 * Checks path_components against a table of paths and the names each must give, covering empty
 * paths, bare and doubled slashes, "." and ".." and names that only start with dots.
 */
#include "install/path_components.h"

#include <gtest/gtest.h>

#include <string>

namespace qn {
namespace {

TEST(PathComponents, SplitsAtSlashesDroppingEmptyNamesAndDots) {
  struct Case {
    std::string_view path;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {"", {}},
      {".", {}},
      {"/", {}},
      {"a", {"a"}},
      {"a/b/c", {"a", "b", "c"}},
      {"a//./b/", {"a", "b"}},
      {"/a/./", {"a"}},
      {"../a/..", {"..", "a", ".."}},
      {".a/..b/...", {".a", "..b", "..."}},
  };
  // The path is streamed into any failure message, which tells apart the row that failed.
  for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.names) << c.path;
}

}  // namespace
}  // namespace qn
