// The built launcher's --update run end to end: a real feed and archive server on 127.0.0.1,
// real tar.gz archives, a fresh data directory per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex;

std::string read_file(const fs::path& p) { return test::read_bytes(p); }
using test::LoopbackServer;
using test::Reply;

class CliUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qn-upd-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A gzip'd tar of the given files (name -> content), the executable bit on "quor-nelith".
  std::string make_build(const std::map<std::string, std::string>& files) {
    const fs::path stage = root_ / ("stage" + std::to_string(builds_++));
    fs::create_directories(stage);
    std::vector<std::string> args = {"tar", "-C", stage.string(), "-czf", (stage.string() + ".tgz")};
    for (const auto& [name, content] : files) {
      fs::create_directories((stage / name).parent_path());
      std::ofstream(stage / name, std::ios::binary) << content;
      if (name == "quor-nelith") fs::permissions(stage / name, fs::perms(0755));
      args.push_back(name);
    }
    test::ProcessOptions o;
    o.args = args;
    EXPECT_EQ(test::run_process(o).exit_code, 0);
    return read_file(stage.string() + ".tgz");
  }

  // Publishes `version` with `archive` under the platform key (or under another key).
  void publish(const std::string& version, const std::string& archive, const std::string& key = "macos-universal",
               std::optional<std::string> sha = std::nullopt) {
    server_.route("/builds/game.tgz", Reply::ok(archive));
    server_.route("/api/releases/latest",
                  Reply::ok(R"({"version":")" + version + R"(","game":{")" + key +
                            R"(":{"file":"builds/game.tgz","url":")" + server_.url("/builds/game.tgz") +
                            R"(","size":)" + std::to_string(archive.size()) + R"(,"sha256":")" +
                            sha.value_or(sha256_hex(archive)) + R"("}}})"));
  }

  test::ProcessOutput update() {
    test::ProcessOptions o;
    o.args = {QN_LAUNCHER_PATH, "--update"};
    o.env["QUOR_NELITH_HOME"] = home_.string();
    o.env["QUOR_RELEASE_FEED"] = server_.url("/api/releases/latest");
    o.timeout = std::chrono::seconds(30);
    return test::run_process(o);
  }

  std::string status_lines(const std::string& installed, const std::string& latest) {
    return "data      " + home_.string() + "\nfeed      " + server_.url("/api/releases/latest") +
           "\ninstalled " + installed + "\nlatest    " + latest + "\n";
  }

  void install_recorded(const std::string& version, bool with_exe = true) {
    fs::create_directories(home_ / "game");
    if (with_exe) std::ofstream(home_ / "game" / "quor-nelith") << "old";
    std::ofstream(home_ / "state.json") << R"({"installedVersion":")" + version + R"(","installedFile":"old.tgz"})";
  }

  fs::path root_, home_;
  LoopbackServer server_;
  int builds_ = 0;
};

TEST_F(CliUpdate, FreshInstallThenUpToDate) {
  publish("1.4.0", make_build({{"quor-nelith", "#!/bin/sh\necho hi\n"}, {"data/world.pak", "w"}}));
  auto r = update();
  EXPECT_EQ(r.out, status_lines("none", "1.4.0") + "download ...\nverify ...\ninstalled 1.4.0 to " +
                       (home_ / "game").string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(home_ / "game" / "data" / "world.pak"), "w");
  EXPECT_TRUE((fs::status(home_ / "game" / "quor-nelith").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(read_file(home_ / "state.json"),
            "{\n  \"installedVersion\": \"1.4.0\",\n  \"installedFile\": \"builds/game.tgz\"\n}");
  EXPECT_TRUE(fs::is_empty(home_ / "downloads"));
  EXPECT_FALSE(fs::exists(home_ / "game.new"));
  EXPECT_FALSE(fs::exists(home_ / "game.old"));

  r = update();
  EXPECT_EQ(r.out, status_lines("1.4.0", "1.4.0") + "up to date\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(server_.request_count("/builds/game.tgz"), 1u);
}

TEST_F(CliUpdate, DecidesWhetherAnythingIsNewer) {
  const std::string build = make_build({{"quor-nelith", "new"}});
  struct Case { std::string installed; bool exe; std::string latest; bool installs; };
  const Case cases[] = {
      {"1.2.0", true, "1.2.0", false},
      {"1.2.0", true, "v1.2", false},
      {"1.2.0", true, "1.1.0", false},
      {"1.2.0", true, "1.2.1", true},
      {"1.2.0", false, "1.2.0", true},  // executable deleted: installs again
  };
  for (const auto& c : cases) {
    fs::remove_all(home_);
    install_recorded(c.installed, c.exe);
    publish(c.latest, build);
    auto r = update();
    EXPECT_EQ(r.exit_code, 0) << c.latest;
    if (c.installs) {
      EXPECT_EQ(r.out, status_lines(c.installed, c.latest) + "download ...\nverify ...\ninstalled " + c.latest +
                           " to " + (home_ / "game").string() + "\n");
      EXPECT_EQ(read_file(home_ / "game" / "quor-nelith"), "new");
    } else {
      EXPECT_EQ(r.out, status_lines(c.installed, c.latest) + "up to date\n");
      EXPECT_EQ(read_file(home_ / "game" / "quor-nelith"), "old");
    }
  }
}

TEST_F(CliUpdate, ExecutableButNoStateInstalls) {
  fs::create_directories(home_ / "game");
  std::ofstream(home_ / "game" / "quor-nelith") << "old";
  publish("1.0.0", make_build({{"quor-nelith", "new"}}));
  auto r = update();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(home_ / "game" / "quor-nelith"), "new");
}

TEST_F(CliUpdate, NoBuildForThisPlatform) {
  publish("1.0.0", make_build({{"quor-nelith", "x"}}), "linux-x64");
  auto r = update();
  EXPECT_EQ(r.out, status_lines("none", "1.0.0"));
  EXPECT_EQ(r.err, "error: no build for macos-universal\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(server_.request_count("/builds/game.tgz"), 0u);
}

TEST_F(CliUpdate, FailuresKeepTheInstalledGameAndState) {
  install_recorded("1.0.0");
  const std::string state_before = read_file(home_ / "state.json");
  struct Case { std::string name; std::string archive; std::optional<std::string> sha; std::string tail; bool archive_kept; };
  const std::string no_exe = make_build({{"Build/quor-nelith", "x"}});
  const Case cases[] = {
      {"no executable", no_exe, std::nullopt, "download ...\nverify ...\n", true},
      {"corrupt", make_build({{"quor-nelith", "x"}}), std::string(64, '0'), "download ...\nverify ...\n", false},
  };
  const std::string errors[] = {"error: The download has no quor-nelith\n",
                                "error: Download is corrupt (checksum mismatch). Try again.\n"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    fs::remove_all(home_ / "downloads");
    publish("2.0.0", c.archive, "macos-universal", c.sha);
    auto r = update();
    EXPECT_EQ(r.out, status_lines("1.0.0", "2.0.0") + c.tail) << c.name;
    EXPECT_EQ(r.err, errors[i]) << c.name;
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(read_file(home_ / "game" / "quor-nelith"), "old") << c.name;
    EXPECT_EQ(read_file(home_ / "state.json"), state_before) << c.name;
    EXPECT_EQ(fs::exists(home_ / "downloads" / "game.tgz"), c.archive_kept) << c.name;
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "game.tgz.part")) << c.name;
    EXPECT_FALSE(fs::exists(home_ / "game.new")) << c.name;
  }
}

TEST_F(CliUpdate, RepeatedUpdateReusesTheVerifiedArchive) {
  publish("1.4.0", make_build({{"quor-nelith", "new"}}));
  // The state cannot be written: a folder with content stands where state.json goes.
  fs::create_directories(home_ / "state.json" / "x");
  auto r = update();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(read_file(home_ / "game" / "quor-nelith"), "new");  // the build is in place
  EXPECT_TRUE(fs::exists(home_ / "downloads" / "game.tgz"));

  fs::remove_all(home_ / "state.json");
  r = update();
  EXPECT_EQ(r.out, status_lines("none", "1.4.0") + "download ...\ninstalled 1.4.0 to " + (home_ / "game").string() + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(server_.request_count("/builds/game.tgz"), 1u);
}

}  // namespace
}  // namespace qn
