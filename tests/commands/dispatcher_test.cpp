// The dispatcher's own rules, `status`, the argument texts and `add_to_steam`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "main/dispatcher.h"
#include "support/command_harness.h"
#include "support/zip_builder.h"

namespace qn::test {
namespace {

const char* kFeed = "http://127.0.0.1:9/api/releases/latest";

// Builds the exact text status must answer, key order included, so the expected and actual answers
// can be compared as plain strings; only the five arguments vary, every other field is fixed.
std::string status_json(const std::string& installed, bool game_installed, bool steam_deck, bool autoplay,
                        const std::string& data_dir) {
  return std::string("{\"launcherVersion\":\"0.1.711\",\"platform\":\"macos-universal\",\"installedVersion\":") +
         installed + ",\"gameInstalled\":" + (game_installed ? "true" : "false") +
         ",\"gameRunning\":false,\"dataDir\":\"" + data_dir +
         "\",\"siteUrl\":\"http://127.0.0.1:9\",\"installKind\":\"macos\",\"steamDeck\":" +
         (steam_deck ? "true" : "false") + ",\"autoplay\":" + (autoplay ? "true" : "false") +
         ",\"steam\":{\"available\":false,\"added\":false}}";
}

TEST(Dispatcher, OnlyTheEightExactNamesAreHandled) {
  CommandHarness h;
  // Near misses of real names: other case, surrounding whitespace, a trailing character, a hyphen
  // for the underscore, and "play" with a NUL byte kept as a fifth character by the length
  // argument.
  const std::string names[] = {"Status", "status ", " status", "statuss", "", "open-path", "Install",
                               "add_to_steam\n", "update-launcher", std::string("play\0", 5)};
  for (const std::string& name : names) EXPECT_FALSE(h.call(name).handled) << '"' << name << '"';
  EXPECT_TRUE(h.shell().events().empty());
  // A handled name would have created the home directory, so its absence shows that no command
  // body ran.
  EXPECT_FALSE(std::filesystem::exists(h.home())) << "nothing ran";
}

TEST(Dispatcher, StatusReadsEverythingAnewAtEachCall) {
  CommandHarness h;
  h.set_feed(kFeed);
  ::setenv("SteamDeck", "1", 1);
  const std::string home = h.home().string();
  EXPECT_EQ(h.call("status"), answer(status_json("null", false, true, false, home)));

  // The recorded version with the executable gone...
  std::filesystem::create_directories(h.home());
  // installedVersion comes from state.json alone; gameInstalled stays false because it follows the
  // executable, not the recorded state.
  write_bytes(h.home() / "state.json", R"({"installedVersion":"1.2.0","installedFile":"g.zip"})");
  EXPECT_EQ(h.call("status", "null"), answer(status_json("\"1.2.0\"", false, true, false, home)));
  // ...the executable with no usable state.json...
  install_test_game(h.home());
  // Unparseable state.json reads as no recorded version, while the executable now gives
  // gameInstalled true.
  write_bytes(h.home() / "state.json", "{not json");
  EXPECT_EQ(h.call("status"), answer(status_json("null", true, true, false, home)));
  // ...and both.
  write_bytes(h.home() / "state.json", R"({"installedVersion":"1.3","installedFile":null})");
  EXPECT_EQ(h.call("status"), answer(status_json("\"1.3\"", true, true, false, home)));
}

TEST(Dispatcher, StatusReportsAutoplayAndADataDirThatIsNotUtf8) {
  CommandHarness h(/*autoplay=*/true);
  h.set_feed(kFeed);
  ::setenv("SteamDeck", "1", 1);
  // Three invalid UTF-8 runs: a lone 0xFF, a lead byte 0xC3 followed by plain 'n', and the
  // sequence 0xE2 0x82 cut short at the end.
  const std::string odd = h.home().string() + "/bad\xFF\xC3name\xE2\x82";
  ::setenv("QUOR_NELITH_HOME", odd.c_str(), 1);
  // Each invalid run becomes one U+FFFD (EF BF BD): 0xFF and 0xC3 give two in a row, and the
  // cut-short pair gives one, not two.
  const std::string shown = h.home().string() + "/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD";
  EXPECT_EQ(h.call("status"), answer(status_json("null", false, true, true, shown)));
}

TEST(Dispatcher, ArgumentsAreTakenByKeyBeforeTheBodyRuns) {
  CommandHarness h;
  // Every argument fault names the key and the command, then the cause: a wrong type or a missing
  // key.
  EXPECT_EQ(h.call("open_path", R"({"which":null})"),
            message("invalid args `which` for command `open_path`: invalid type: null, expected a string"));
  EXPECT_EQ(h.call("open_path", "{}"),
            message("invalid args `which` for command `open_path`: command open_path missing required key which"));
  EXPECT_EQ(h.call("open_site", R"({"which":"download"})"),
            message("invalid args `page` for command `open_site`: command open_site missing required key page"));
  EXPECT_EQ(h.call("open_site", R"({"page":["x"]})"),
            message("invalid args `page` for command `open_site`: invalid type: a sequence, expected a string"));
  // A task command takes its argument inside its task: the fault is the task's answer.
  EXPECT_EQ(h.call("add_to_steam", "{}"),
            message("invalid args `restart` for command `add_to_steam`: "
                    "command add_to_steam missing required key restart"));
  EXPECT_EQ(h.call("add_to_steam", R"({"restart":1})"),
            message("invalid args `restart` for command `add_to_steam`: invalid type: integer `1`, "
                    "expected a boolean"));
  // Faults are found before any body runs, so no home directory appears.
  EXPECT_FALSE(std::filesystem::exists(h.home())) << "no body ran";
}

TEST(Dispatcher, AddToSteamAlwaysAnswersThatSteamIsMissing) {
  CommandHarness h;
  EXPECT_EQ(h.call("add_to_steam", R"({"restart":false})"), message("Steam isn't installed"));
  // Keys beyond restart are ignored, and its value does not change the answer.
  EXPECT_EQ(h.call("add_to_steam", R"({"restart":true,"extra":null})"), message("Steam isn't installed"));
  EXPECT_TRUE(h.shell().events().empty());
}

TEST(Dispatcher, TheProcessRuntimeRunsTaskCommandsToo) {
  CommandHarness h;
  std::promise<Result<std::string>> answered;
  // The answer arrives through the call's callback, so a promise turns it into something the test
  // can wait on, bounded at twenty seconds.
  CommandCall call{"add_to_steam", R"({"restart":true})",
                   [&answered](Result<std::string> result) { answered.set_value(std::move(result)); }};
  ASSERT_TRUE(handle_invoke(h.app(), h.shell(), call));
  auto outcome = answered.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), Result<std::string>(fail("Steam isn't installed")));
}

}  // namespace
}  // namespace qn::test
