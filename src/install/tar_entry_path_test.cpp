/*
 * Checks that tar_entry_path drops a root, empty parts and "." parts, and refuses any ".." part or
 * a path that leaves nothing.
 */
#include "install/tar_entry_path.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(TarEntryPath, DropsRootAndDotsAndRefusesClimbing) {
  struct Case {
    std::string raw;
    std::optional<std::string> path;
  };
  // "..b" is a name, not a climb, and a backslash is no separator, so "a\..\b" stays one part.
  const Case cases[] = {
      {"quor-nelith", "quor-nelith"},
      {"/opt/x", "opt/x"},
      {"./y", "y"},
      {"a//b/./c/", "a/b/c"},
      {"dir/", "dir"},
      {"a/../x", std::nullopt},
      {"../x", std::nullopt},
      {"x/..", std::nullopt},
      {"..", std::nullopt},
      {"a/..b", "a/..b"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"./.", std::nullopt},
      {"a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(tar_entry_path(c.raw), c.path) << c.raw;
}

}  // namespace
}  // namespace qn
