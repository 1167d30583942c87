/*
 * Drives the path functions through the environment. Each row sets or unsets $QUOR_NELITH_HOME and
 * $HOME, then compares four derived paths as raw strings, so slashes and spaces must match
 * exactly. A second test empties $HOME to force the user-database fallback, and a third pins
 * path_join's separator rule.
 */
#include "install/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qn {
namespace {

struct EnvCase {
  const char* qn_home;  // nullptr: unset
  const char* home;     // nullptr: unset
  std::string state, downloads, game_exe, user;
};

TEST(DataDir, PrecedenceAndDerivedPaths) {
  // The rows cover: a home with and without a trailing slash, an empty override that leaves bare
  // relative names, an override ending in "/", a relative override with $HOME unset, and an
  // override whose surrounding spaces are kept.
  const EnvCase cases[] = {
      {nullptr, "/Users/ann", "/Users/ann/Library/Application Support/quor-nelith/state.json",
       "/Users/ann/Library/Application Support/quor-nelith/downloads",
       "/Users/ann/Library/Application Support/quor-nelith/game/quor-nelith",
       "/Users/ann/Library/Application Support/quor-nelith/user"},
      {nullptr, "/home/bob/", "/home/bob/Library/Application Support/quor-nelith/state.json",
       "/home/bob/Library/Application Support/quor-nelith/downloads",
       "/home/bob/Library/Application Support/quor-nelith/game/quor-nelith",
       "/home/bob/Library/Application Support/quor-nelith/user"},
      {"", "/Users/ann", "state.json", "downloads", "game/quor-nelith", "user"},
      {"/srv/qn/", "/Users/ann", "/srv/qn/state.json", "/srv/qn/downloads", "/srv/qn/game/quor-nelith",
       "/srv/qn/user"},
      {"rel/dir", nullptr, "rel/dir/state.json", "rel/dir/downloads", "rel/dir/game/quor-nelith", "rel/dir/user"},
      {" odd ", "/x", " odd /state.json", " odd /downloads", " odd /game/quor-nelith", " odd /user"},
  };
  for (const auto& c : cases) {
    if (c.qn_home) setenv("QUOR_NELITH_HOME", c.qn_home, 1); else unsetenv("QUOR_NELITH_HOME");
    if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
    EXPECT_EQ(state_path().native(), c.state);
    EXPECT_EQ(downloads_dir().native(), c.downloads);
    EXPECT_EQ(game_exe().native(), c.game_exe);
    EXPECT_EQ(user_dir().native(), c.user);
  }
  unsetenv("QUOR_NELITH_HOME");
}

TEST(DataDir, EmptyHomeFallsBackToTheUserDatabase) {
  unsetenv("QUOR_NELITH_HOME");
  setenv("HOME", "", 1);
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The expected value follows path_join's rule: "/" is added only when pw_dir lacks one, so
  // "/var/u" gives "/var/u/Library/Application Support/quor-nelith".
  const std::string expected = (std::string(pw->pw_dir).ends_with("/") ? std::string(pw->pw_dir)
                                                                        : std::string(pw->pw_dir) + "/") +
                               "Library/Application Support/quor-nelith";
  EXPECT_EQ(data_dir().native(), expected);
}

TEST(PathJoin, PutsOneSeparator) {
  EXPECT_EQ(path_join("", "a").native(), "a");
  EXPECT_EQ(path_join("/", "a").native(), "/a");
  EXPECT_EQ(path_join("x/", "a").native(), "x/a");
  EXPECT_EQ(path_join("x", "a").native(), "x/a");
}

}  // namespace
}  // namespace qn
