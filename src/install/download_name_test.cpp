/*
 * Table-driven check of download_file_name: each case pairs a `file` value with the expected local
 * name, or none, and a failing case prints its input in quotes.
 */
#include "install/download.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(DownloadFileName, IsTheLastNormalComponent) {
  struct Case {
    std::string file;
    std::optional<std::string> name;
  };
  // A backslash is an ordinary character here, so "a\\b.zip" stays whole, while a leading ".." or
  // "/" is dropped and a last ".." gives no name.
  const Case cases[] = {
      {"builds/game-1.4.0.tgz", "game-1.4.0.tgz"},
      {"game.zip", "game.zip"},
      {"builds/game/", "game"},
      {"builds/game/.", "game"},
      {"../x.tgz", "x.tgz"},
      {"/abs/y.zip", "y.zip"},
      {"a\\b.zip", "a\\b.zip"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"builds/..", std::nullopt},
      {"builds/../", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.file), c.name) << '"' << c.file << '"';
}

}  // namespace
}  // namespace qn
