// check, install and update_launcher against a real release feed on 127.0.0.1 with real archives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "install/state.h"
#include "support/command_harness.h"
#include "support/endless_body_server.h"
#include "support/loopback_server.h"
#include "support/tar_builder.h"
#include "support/zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Event = RecordingShell::Event;

const char* kFeedPath = "/api/releases/latest";

// A playable build as a gzip'd tar: the executable and one data file that says which build it is.
std::string build_archive(const std::string& marker, std::size_t padding = 0) {
  std::string noise(padding, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  return gzip_member(tar_bytes({tar_file("quor-nelith", "#!/bin/sh\nexit 0\n", 0755),
                                tar_file("build.txt", marker), tar_file("noise.bin", noise)}));
}

std::string progress(const char* phase, std::size_t done, std::size_t total) {
  return std::string("{\"phase\":\"") + phase + "\",\"done\":" + std::to_string(done) +
         ",\"total\":" + std::to_string(total) + "}";
}

class Releases : public ::testing::Test {
 protected:
  Releases() { h.set_feed(server.url(kFeedPath)); }

  // Publishes `version` with this platform's build `archive` under /files/`file`.
  void publish(const std::string& version, const std::string& file, const std::string& archive,
               const std::string& extra = "") {
    server.route("/files/" + file, Reply::ok(archive));
    publish_manifest(R"({"version":")" + version + R"(","publishedAt":"2024-05-01","game":{"macos-universal":)" +
                     artifact(file, archive) + "}" + extra + "}");
  }
  void publish_manifest(const std::string& json) { server.route(kFeedPath, Reply::ok(json)); }
  std::string artifact(const std::string& file, const std::string& archive) {
    return R"({"file":")" + file + R"(","url":")" + server.url("/files/" + file) + R"(","size":)" +
           std::to_string(archive.size()) + R"(,"sha256":")" + sha256_hex(archive) + "\"}";
  }
  std::vector<std::string> download_files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(h.home() / "downloads", ignored)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string installed_marker() const { return read_bytes(h.home() / "game" / "build.txt"); }

  CommandHarness h;
  LoopbackServer server;  // after the harness: stopped first, so no task waits on it at the end
};

TEST_F(Releases, CheckAnswersTheReleaseAndAFreshInstallSendsItsProgress) {
  const std::string archive = build_archive("one");
  publish("1.0", "builds/game-1.0.tgz", archive);
  const std::string size = std::to_string(archive.size());
  EXPECT_EQ(h.call("check"), answer(R"({"latestVersion":"1.0","publishedAt":"2024-05-01","downloadSize":)" + size +
                                    R"(,"gameAvailable":true,"updateAvailable":true,"launcherUpdate":null})"));
  EXPECT_EQ(server.requests_for(kFeedPath).at(0).header("cache-control"), "no-cache");

  EXPECT_EQ(h.call("install"), answer("\"1.0\""));
  EXPECT_EQ(h.shell().take_events(), (std::vector<Event>{
                                         {"progress", progress("download", archive.size(), archive.size())},
                                         {"progress", progress("verify", archive.size(), archive.size())},
                                         {"progress", progress("extract", 0, 0)},
                                     }));
  EXPECT_EQ(load_state().installed_version, "1.0");
  EXPECT_EQ(load_state().installed_file, "builds/game-1.0.tgz");
  EXPECT_EQ(installed_marker(), "one");
  EXPECT_TRUE(download_files().empty());
  EXPECT_FALSE(h.app().download_busy.load());

  const auto status = h.call("status");
  EXPECT_NE(status.json().find(R"("installedVersion":"1.0","gameInstalled":true,)"), std::string::npos);
  EXPECT_EQ(h.call("check"), answer(R"({"latestVersion":"1.0","publishedAt":"2024-05-01","downloadSize":)" + size +
                                    R"(,"gameAvailable":true,"updateAvailable":false,"launcherUpdate":null})"));
}

TEST_F(Releases, ABigDownloadReportsAsItArrives) {
  const std::string archive = build_archive("big", 900000);
  server.route("/files/big.tgz", Reply::ok(archive).in_pieces(100000, std::chrono::milliseconds(30)));
  publish_manifest(R"({"version":"2.0","game":{"macos-universal":)" + artifact("big.tgz", archive) + "}}");
  ASSERT_TRUE(h.call("check").ok());
  EXPECT_EQ(h.call("install"), answer("\"2.0\""));

  const std::vector<Event> events = h.shell().take_events();
  std::string seen;
  for (const Event& e : events) seen += e.payload + "\n";
  SCOPED_TRACE(seen);
  ASSERT_GE(events.size(), 3u);  // download reports (one per 256 KiB at most), verify, extract
  const std::size_t total = archive.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const std::string& payload = events[i].payload;
    const std::string prefix = "{\"phase\":\"download\",\"done\":";
    ASSERT_TRUE(payload.starts_with(prefix)) << payload;
    const std::size_t done = std::stoull(payload.substr(prefix.size()));
    EXPECT_EQ(payload, progress("download", done, total));
    EXPECT_TRUE(done - last >= 262144 || done == total) << payload;
    last = done;
  }
  EXPECT_EQ(last, total);
  EXPECT_EQ(events[events.size() - 2], (Event{"progress", progress("verify", total, total)}));
  EXPECT_EQ(events.back(), (Event{"progress", progress("extract", 0, 0)}));
}

TEST_F(Releases, AKeptDownloadIsReusedWithoutTheNetwork) {
  const std::string archive = build_archive("kept");
  publish("1.5", "game-1.5.tgz", archive);
  ASSERT_TRUE(h.call("check").ok());
  // state.json cannot be written: the build is in place, the download kept, the old state stays.
  fs::create_directories(h.home() / "state.json.tmp");
  EXPECT_EQ(h.call("install"), message("Is a directory (os error 21)"));
  EXPECT_FALSE(h.app().download_busy.load());
  EXPECT_EQ(installed_marker(), "kept");
  EXPECT_EQ(load_state().installed_version, std::nullopt);
  EXPECT_EQ(download_files(), std::vector<std::string>{"game-1.5.tgz"});
  h.shell().take_events();

  fs::remove(h.home() / "state.json.tmp");
  server.route("/files/game-1.5.tgz", Reply::status(404));
  EXPECT_EQ(h.call("install"), answer("\"1.5\""));
  EXPECT_EQ(h.shell().take_events(), (std::vector<Event>{
                                         {"progress", progress("download", archive.size(), archive.size())},
                                         {"progress", progress("extract", 0, 0)},
                                     }));
  EXPECT_EQ(server.request_count("/files/game-1.5.tgz"), 1u);
  EXPECT_EQ(load_state().installed_version, "1.5");
  EXPECT_TRUE(download_files().empty());
}

TEST_F(Releases, InstallNeedsASuccessfulCheckAndABuildForThisPlatform) {
  for (const char* command : {"install", "install", "update_launcher", "install"}) {
    EXPECT_EQ(h.call(command, "null"), message("Check for updates first")) << command;
    EXPECT_FALSE(h.app().download_busy.load());
  }
  EXPECT_EQ(h.call("check"), message("No release has been published yet"));
  EXPECT_EQ(h.call("install"), message("Check for updates first"));

  const std::string archive = build_archive("other");
  server.route("/files/win.zip", Reply::ok(archive));
  publish_manifest(R"({"version":"3.0","game":{"windows-x64":)" + artifact("win.zip", archive) + "}}");
  EXPECT_EQ(h.call("check"), answer(R"({"latestVersion":"3.0","publishedAt":null,"downloadSize":null,)"
                                    R"("gameAvailable":false,"updateAvailable":false,"launcherUpdate":null})"));
  EXPECT_EQ(h.call("install"), message("There's no build for this platform yet"));
  EXPECT_FALSE(h.app().download_busy.load());
  EXPECT_TRUE(h.shell().events().empty());
  EXPECT_FALSE(fs::exists(h.home())) << "nothing was touched";
  EXPECT_EQ(server.request_count("/files/win.zip"), 0u);
}

TEST_F(Releases, AFailedCheckKeepsTheLastGoodRelease) {
  publish("1.0", "game-1.0.tgz", build_archive("first"));
  ASSERT_TRUE(h.call("check").ok());
  publish("2.0", "game-2.0.tgz", build_archive("second"));
  ASSERT_TRUE(h.call("check").ok());
  server.route(kFeedPath, Reply::status(500));
  EXPECT_EQ(h.call("check"), message("The release server answered 500 Internal Server Error"));
  server.route(kFeedPath, Reply::ok("{\"version\":"));
  EXPECT_EQ(h.call("check"), message("The release manifest is malformed (error decoding response body)"));

  EXPECT_EQ(h.call("install"), answer("\"2.0\""));
  EXPECT_EQ(installed_marker(), "second");
}

TEST_F(Releases, CheckReadsHostileFeedsToTheirExactAnswerAndKeepsTheLastGoodRelease) {
  const std::string malformed = "The release manifest is malformed (error decoding response body)";
  const std::string no_game = R"({"latestVersion":"2.0","publishedAt":null,"downloadSize":null,"gameAvailable":false,)"
                              R"("updateAvailable":false,"launcherUpdate":null})";
  auto with_unknown = [](const std::string& value) { return R"({"version":"2.0","x":)" + value + "}"; };
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case { const char* what; std::string body; CallOutcome outcome; };
  const Case cases[] = {
      {"1,000,000 nested arrays", deep, message(malformed)},
      {"an unknown member nested 1,000,000 deep", with_unknown(deep), answer(no_game)},
      {"1e400 in an unknown member", with_unknown("1e400"), answer(no_game)},
      {"a 401-digit integer in an unknown member", with_unknown(std::string(401, '7')), answer(no_game)},
      {"a NUL and a page after the value", std::string("{\"version\":\"2.0\"}\0<html></html>", 31), message(malformed)},
      {"a byte-order mark", "\xEF\xBB\xBF{\"version\":\"2.0\"}", message(malformed)},
      {"a body of exactly 8 MiB", with_unknown("\"" + std::string(8 * 1024 * 1024 - 24, 'x') + "\""), answer(no_game)},
      {"a body of 8 MiB and one byte", with_unknown("\"" + std::string(8 * 1024 * 1024 - 23, 'x') + "\""),
       message(malformed)},
  };
  for (const auto& c : cases) {
    server.route(kFeedPath, Reply::ok(c.body));
    EXPECT_EQ(h.call("check"), c.outcome) << c.what;
  }

  publish("1.0", "game-1.0.tgz", build_archive("good"));
  ASSERT_TRUE(h.call("check").ok());
  test::EndlessBodyServer endless(R"({"version":"2.0","x":[)", "0,");
  h.set_feed(endless.url(kFeedPath));
  EXPECT_EQ(h.call("check"), message(malformed));
  EXPECT_LT(endless.bytes_sent(), 64u * 1024 * 1024);

  // Credentials in the feed URL, parseable or not, never reach the answer.
  h.set_feed("http://user:secret@127.0.0.1:1/a b");
  EXPECT_EQ(h.call("check"), message("Couldn't reach the release server (builder error)"));
  const std::string base = server.url("");
  server.route("/loop", Reply::redirect(302, "http://user:secret@" + base.substr(7) + "/loop"));
  h.set_feed("http://user:secret@" + base.substr(7) + "/loop");
  EXPECT_EQ(h.call("check"),
            message("Couldn't reach the release server (error following redirect for url (" + base + "/loop))"));

  // The last good release is the one that installs.
  EXPECT_EQ(h.call("install"), answer("\"1.0\""));
  EXPECT_EQ(installed_marker(), "good");
}

TEST_F(Releases, ADownloadPastItsSizeStopsWithTheSizeMessageAndLeavesNoPartFile) {
  test::EndlessBodyServer endless("", "build bytes ");
  publish_manifest(R"({"version":"1.0","game":{"macos-universal":{"file":"builds/game.tgz","url":")" +
                   endless.url("/game.tgz") + R"(","size":10,"sha256":"00"}}})");
  ASSERT_TRUE(h.call("check").ok());
  const auto refused = h.call("install");
  const std::string prefix = "Download was ";
  const std::string suffix = " bytes, expected 10";
  ASSERT_TRUE(refused.error().starts_with(prefix) && refused.error().ends_with(suffix)) << refused.error();
  EXPECT_LT(std::stoull(refused.error().substr(prefix.size())), 10u + 1024 * 1024);
  EXPECT_LT(endless.bytes_sent(), 64u * 1024 * 1024);
  EXPECT_EQ(download_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(h.home() / "game"));
  EXPECT_FALSE(fs::exists(h.home() / "state.json"));
  EXPECT_FALSE(h.app().download_busy.load());
}

TEST_F(Releases, FailedDownloadsAndUnpacksFreeTheFlag) {
  const std::string archive = build_archive("x");
  publish("1.0", "game.tgz", archive);
  server.route("/files/game.tgz", Reply::status(404));
  ASSERT_TRUE(h.call("check").ok());
  const auto refused = h.call("install");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Download failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("404"), std::string::npos) << refused.error();
  EXPECT_FALSE(h.app().download_busy.load());

  // A verified download that holds no game: the unpack's message, the download kept.
  const std::string empty = gzip_member(tar_bytes({tar_file("readme.txt", "no game here")}));
  publish("1.1", "empty.tgz", empty);
  ASSERT_TRUE(h.call("check").ok());
  h.shell().take_events();
  EXPECT_EQ(h.call("install"), message("The download has no quor-nelith"));
  EXPECT_FALSE(h.app().download_busy.load());
  EXPECT_EQ(h.shell().events().back(), (Event{"progress", progress("extract", 0, 0)}));
  EXPECT_EQ(download_files(), std::vector<std::string>{"empty.tgz"});
  EXPECT_FALSE(fs::exists(h.home() / "game"));
}

TEST_F(Releases, OnlyOneDownloadAtATime) {
  const std::string archive = build_archive("only");
  publish("1.0", "game.tgz", archive, R"(,"launcher":{"version":"9.9.9"})");
  ASSERT_TRUE(h.call("check").ok());
  // The download waits on the server until the test lets it go (at the latest when it ends).
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool open_now = false;
    void open() {
      if (!std::exchange(open_now, true)) promise.set_value();
    }
    ~Gate() { open(); }
  } gate;
  server.route("/files/game.tgz", [opened = gate.opened, archive](const RecordedRequest&) {
    opened.wait();
    return Reply::ok(archive);
  });
  const auto first = h.start("install");
  ASSERT_TRUE(server.wait_for_requests(2));  // the feed, then the archive
  EXPECT_EQ(h.call("install"), message("Another download is already running"));
  EXPECT_EQ(h.call("update_launcher"), message("Another download is already running"));
  EXPECT_TRUE(h.app().download_busy.load()) << "the refusals leave the flag to the running install";
  // The game may still be started meanwhile.
  install_test_game(h.home());
  ::unsetenv("QN_GAME_HOLD");
  EXPECT_EQ(h.call("play"), answer("null"));
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  gate.open();
  EXPECT_EQ(h.wait(first), answer("\"1.0\""));
  EXPECT_EQ(h.shell().events().size(), 4u);  // the game's end and the install's three reports
  EXPECT_EQ(installed_marker(), "only");
  EXPECT_FALSE(h.app().download_busy.load());
  EXPECT_EQ(h.call("update_launcher"), message("package"));
}

TEST_F(Releases, UpdateLauncherOnlyRefuses) {
  const std::string archive = build_archive("l");
  const std::pair<std::string, const char*> cases[] = {
      {"", "No launcher in this release"},
      {R"(,"launcher":null)", "No launcher in this release"},
      {R"(,"launcher":{"version":"0.0.1"})", "package"},
      {R"(,"launcher":{"version":"1.0.0","files":{"macos-universal":)" + artifact("l.zip", archive) + "}}",
       "package"},
  };
  for (const auto& [launcher, expected] : cases) {
    publish("1.0", "game.tgz", archive, launcher);
    ASSERT_TRUE(h.call("check").ok());
    EXPECT_EQ(h.call("update_launcher"), message(expected)) << launcher;
    EXPECT_FALSE(h.app().download_busy.load());
  }
  EXPECT_TRUE(h.shell().events().empty());
  EXPECT_FALSE(fs::exists(h.home())) << "no file written";
  EXPECT_EQ(server.request_count("/files/game.tgz"), 0u);
}

TEST_F(Releases, InstallWaitsForTheGameToClose) {
  publish("1.0", "game.tgz", build_archive("new"));
  install_test_game(h.home());
  const fs::path hold = h.home().parent_path() / "hold";
  ::setenv("QN_GAME_HOLD", hold.c_str(), 1);
  ASSERT_TRUE(h.call("check").ok());
  ASSERT_EQ(h.call("play"), answer("null"));
  EXPECT_EQ(h.call("install"), message("Close the game before updating it"));
  EXPECT_FALSE(h.app().download_busy.load());
  EXPECT_EQ(server.request_count("/files/game.tgz"), 0u);

  write_bytes(hold, "");
  ASSERT_TRUE(h.shell().wait_for_events("game-exited", 1));
  EXPECT_EQ(h.call("install"), answer("\"1.0\""));
  EXPECT_EQ(installed_marker(), "new");
}

}  // namespace
}  // namespace qn::test
