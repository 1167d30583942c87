/*
 * Checks that recover_interrupted_swap restores game.old only when game is missing, across all
 * four combinations of the two folders being present. Each folder holds a quor-nelith file whose
 * text tells which build ends up at game.
 */
#include "install/swap_recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(SwapRecovery, PutsThePreviousBuildBackOnlyWhenGameIsMissing) {
  const fs::path home = fs::temp_directory_path() / ("qn-recover-" + std::to_string(getpid()));
  setenv("QUOR_NELITH_HOME", home.c_str(), 1);
  // expect_game is the text of game/quor-nelith afterwards; a missing file reads as an empty
  // string, so "" means no game at all.
  struct Case { bool game, old; std::string expect_game; bool expect_old; };
  const Case cases[] = {
      {false, true, "old", false},   // cut off between the renames: restored
      {true, true, "current", true}, // a leftover game.old beside a game: untouched
      {true, false, "current", false},
      {false, false, "", false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty home.
    fs::remove_all(home);
    fs::create_directories(home);
    if (c.game) { fs::create_directories(home / "game"); std::ofstream(home / "game" / "quor-nelith") << "current"; }
    if (c.old) { fs::create_directories(home / "game.old"); std::ofstream(home / "game.old" / "quor-nelith") << "old"; }
    recover_interrupted_swap();
    std::ifstream in(home / "game" / "quor-nelith");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.expect_game);
    EXPECT_EQ(fs::exists(home / "game.old"), c.expect_old);
  }
  fs::remove_all(home);
  unsetenv("QUOR_NELITH_HOME");
}

}  // namespace
}  // namespace qn
