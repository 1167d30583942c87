// play and the game watcher with a real game process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/command_harness.h"
#include "support/zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// The test game's behaviour, passed through the environment the launcher hands on to it.
struct GameScript {
  explicit GameScript(const fs::path& scratch) : starts(scratch / "starts"), cwd(scratch / "cwd"), hold(scratch / "hold") {
    ::setenv("QN_GAME_STARTS", starts.c_str(), 1);
    ::setenv("QN_GAME_CWD", cwd.c_str(), 1);
    ::unsetenv("QN_GAME_HOLD");
    ::unsetenv("QN_GAME_SIGNAL");
    ::setenv("QN_GAME_EXIT", "0", 1);
  }
  void exit_with(int code) { ::setenv("QN_GAME_EXIT", std::to_string(code).c_str(), 1); }
  void killed_by(int signal) { ::setenv("QN_GAME_SIGNAL", std::to_string(signal).c_str(), 1); }
  void hold_until_released() { ::setenv("QN_GAME_HOLD", hold.c_str(), 1); }
  void release() const { write_bytes(hold, ""); }
  int start_count() const {
    const std::string text = read_bytes(starts);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path starts, cwd, hold;
};

class Play : public ::testing::Test {
 protected:
  fs::path log() const { return h.home() / "user" / "last-run.log"; }
  fs::path scratch() const { return h.home().parent_path(); }

  CommandHarness h;
  GameScript game{h.home().parent_path()};
};

TEST_F(Play, WithoutAnInstalledGameNothingIsCreated) {
  EXPECT_EQ(h.call("play"), message("The game isn't installed yet"));
  EXPECT_FALSE(fs::exists(h.home() / "user"));
  EXPECT_FALSE(h.app().game_running.load());
}

struct ExitCase {
  const char* name;
  int exit_code;
  int signal;
  const char* payload;
};

TEST_F(Play, ReportsHowTheGameEndedWithOnlyThisRunsOutputInTheLog) {
  install_test_game(h.home());
  const ExitCase cases[] = {{"code 0", 0, 0, "0"}, {"code 3", 3, 0, "3"}, {"killed", 0, 9, "null"}};
  std::size_t runs = 0;
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A longer log of an earlier run must not show through.
    fs::create_directories(log().parent_path());
    write_bytes(log(), std::string(200, 'x') + "\nold run\n");
    game.exit_with(c.exit_code);
    if (c.signal != 0) {
      game.killed_by(c.signal);
    } else {
      ::unsetenv("QN_GAME_SIGNAL");
    }
    ASSERT_EQ(h.call("play"), answer("null"));
    ASSERT_TRUE(h.shell().wait_for_events("game-exited", ++runs));
    EXPECT_EQ(h.shell().events().back(), (RecordingShell::Event{"game-exited", c.payload}));
    EXPECT_FALSE(h.app().game_running.load());
    EXPECT_EQ(read_bytes(log()), "out 1\nerr 2\nout 3\n");
  }
  EXPECT_TRUE(h.shell().exit_codes().empty());
  // Every run started in the player's folder, without arguments.
  const std::string user = fs::canonical(h.home() / "user").string();
  EXPECT_EQ(read_bytes(game.cwd), user + "\n" + user + "\n" + user + "\n");
  EXPECT_NE(read_bytes(game.starts).find(" 1\n"), std::string::npos);
}

TEST_F(Play, TwoQuickPlaysStartOneGameAndStatusSeesItRun) {
  install_test_game(h.home());
  game.hold_until_released();
  ASSERT_EQ(h.call("play"), answer("null"));
  EXPECT_EQ(h.call("play"), message("The game is already running"));
  EXPECT_TRUE(h.app().game_running.load());
  const auto running = h.call("status");
  ASSERT_TRUE(running.ok());
  EXPECT_NE(running.json().find("\"gameRunning\":true"), std::string::npos);

  game.release();
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(game.start_count(), 1);
  const auto ended = h.call("status");
  EXPECT_NE(ended.json().find("\"gameRunning\":false"), std::string::npos);
  // The flag was cleared before the event went out, so a new play is accepted at once.
  ::unsetenv("QN_GAME_HOLD");
  EXPECT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 2));
  EXPECT_EQ(h.shell().events().size(), 2u);
}

TEST_F(Play, AFileNamedUserGivesTheSystemsTextAndFreesTheFlag) {
  install_test_game(h.home());
  write_bytes(h.home() / "user", "not a folder");
  EXPECT_EQ(h.call("play"), message("File exists (os error 17)"));
  EXPECT_FALSE(h.app().game_running.load());
  EXPECT_EQ(game.start_count(), 0);

  fs::remove(h.home() / "user");
  EXPECT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
}

TEST_F(Play, AGameThatCannotStartFreesTheFlagAndLeavesTheLogTruncated) {
  fs::create_directories(h.home() / "game");
  write_bytes(h.home() / "game" / "quor-nelith", "#!/bin/sh\n");  // not executable
  ::chmod((h.home() / "game" / "quor-nelith").c_str(), 0644);
  fs::create_directories(log().parent_path());
  write_bytes(log(), "old run\n");
  EXPECT_EQ(h.call("play"), message("Couldn't start the game: Permission denied (os error 13)"));
  EXPECT_FALSE(h.app().game_running.load());
  EXPECT_EQ(read_bytes(log()), "");
  EXPECT_TRUE(h.shell().events().empty());
}

TEST_F(Play, AnUnusableLogDoesNotStopTheGame) {
  install_test_game(h.home());
  fs::create_directories(log());  // a folder where the log should be
  EXPECT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(game.start_count(), 1);
}

TEST_F(Play, ARelativeDataDirectoryStillFindsTheGame) {
  install_test_game(h.home());
  const fs::path relative = fs::relative(h.home(), fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  ::setenv("QUOR_NELITH_HOME", relative.c_str(), 1);
  EXPECT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(read_bytes(game.cwd), fs::canonical(h.home() / "user").string() + "\n");
  EXPECT_EQ(read_bytes(log()), "out 1\nerr 2\nout 3\n");
}

TEST(PlayWithAutoplay, ExitCodeZeroEndsTheLauncherSilentlyAndOtherCodesAreReported) {
  CommandHarness h(/*autoplay=*/true);
  GameScript game(h.home().parent_path());
  install_test_game(h.home());

  game.exit_with(1);
  ASSERT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(h.shell().take_events(), (std::vector<RecordingShell::Event>{{"game-exited", "1"}}));
  EXPECT_TRUE(h.shell().exit_codes().empty());

  game.exit_with(0);
  ASSERT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_exit());
  EXPECT_EQ(h.shell().exit_codes(), std::vector<int>{0});
  EXPECT_FALSE(h.app().game_running.load());
  EXPECT_TRUE(h.shell().events().empty());
}

}  // namespace
}  // namespace qn::test
