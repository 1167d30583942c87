// The built launcher run as a user would: --status against a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/test_values.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

const std::string kManifest =
    R"({"version":"1.4.0","game":{"macos-universal":{"file":"g.tgz","url":"http://127.0.0.1:1/g.tgz","size":1,"sha256":"00"}}})";

class CliStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("qn-cli-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  test::ProcessOutput run(std::vector<std::string> args, const std::string& feed) {
    test::ProcessOptions o;
    o.args = {QN_LAUNCHER_PATH};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["QUOR_NELITH_HOME"] = home_.string();
    o.env["QUOR_RELEASE_FEED"] = feed;
    o.timeout = std::chrono::seconds(20);
    return test::run_process(o);
  }
  std::string head(const std::string& feed, const std::string& installed = "none") {
    return "data      " + home_.string() + "\nfeed      " + feed + "\ninstalled " + installed + "\n";
  }
  fs::path home_;
};

TEST_F(CliStatus, PrintsTheFourLinesOrTheFeedsFailure) {
  LoopbackServer server;
  server.route("/ok", Reply::ok(kManifest));
  server.route("/missing", Reply::status(404, kManifest));
  server.route("/broken", Reply::status(500));
  server.route("/odd", Reply::status(599));
  server.route("/empty", Reply::status(204));
  server.route("/html", Reply::ok("<html>hello</html>"));
  server.route("/loop", Reply::redirect(302, "/loop"));
  server.route("/file", Reply::redirect(302, "file:///etc/passwd"));
  struct Case { std::string path; std::string out_tail; std::string err; int code; };
  const Case cases[] = {
      {"/ok", "latest    1.4.0\n", "", 0},
      {"/missing", "", "error: No release has been published yet\n", 1},
      {"/broken", "", "error: The release server answered 500 Internal Server Error\n", 1},
      {"/odd", "", "error: The release server answered 599 <unknown status code>\n", 1},
      {"/empty", "", "error: The release manifest is malformed (error decoding response body)\n", 1},
      {"/html", "", "error: The release manifest is malformed (error decoding response body)\n", 1},
      {"/loop", "",
       "error: Couldn't reach the release server (error following redirect for url (" + server.url("/loop") + "))\n", 1},
      {"/file", "",
       "error: Couldn't reach the release server (error following redirect for url (file:///etc/passwd))\n", 1},
  };
  for (const auto& c : cases) {
    const std::string feed = server.url(c.path);
    auto r = run({"--status"}, feed);
    EXPECT_EQ(r.out, head(feed) + c.out_tail) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
    EXPECT_EQ(r.exit_code, c.code) << c.path;
  }
}

TEST_F(CliStatus, UnreachableServerAndCredentialsInTheFeed) {
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/api/releases/latest";
  auto r = run({"--status"}, "http://ann:hunter2@" + dead.substr(7));
  EXPECT_EQ(r.out, head(dead));
  EXPECT_EQ(r.err, "error: Couldn't reach the release server (error sending request for url (" + dead + "))\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);

  LoopbackServer server;
  server.route("/ok", Reply::ok(kManifest));
  const std::string clean = server.url("/ok");
  r = run({"--status"}, "http://ann:hunter2@" + clean.substr(7));
  EXPECT_EQ(r.out, head(clean) + "latest    1.4.0\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(server.requests_for("/ok").at(0).header("authorization").has_value(), true);
}

TEST_F(CliStatus, ReadsTheInstalledVersionAndAnEmptyFeed) {
  std::ofstream(home_ / "state.json") << R"({"installedVersion":"1.2.0","installedFile":"g.tgz"})";
  LoopbackServer server;
  server.route("/ok", Reply::ok(kManifest));
  auto r = run({"--status"}, server.url("/ok"));
  EXPECT_EQ(r.out, head(server.url("/ok"), "1.2.0") + "latest    1.4.0\n");

  r = run({"--status"}, "");
  EXPECT_EQ(r.out, head("", "1.2.0"));
  EXPECT_EQ(r.err, "error: Couldn't reach the release server (builder error)\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(CliStatus, SwitchesAreWholeArgumentsOnly) {
  LoopbackServer server;
  server.route("/ok", Reply::ok(kManifest));
  const std::string feed = server.url("/ok");
  // Runs the status report.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--status", "--play"},
                                               std::vector<std::string>{"x", "--status", "\xFF\xFE"}}) {
    auto r = run(args, feed);
    EXPECT_EQ(r.out, head(feed) + "latest    1.4.0\n");
    EXPECT_EQ(r.exit_code, 0);
  }
  // Selects no command-line switch: the window mode, which needs a display (none here).
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--STATUS"},
                                               std::vector<std::string>{"--status=1"}}) {
    test::ProcessOptions o;
    o.args = {QN_LAUNCHER_PATH};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["QUOR_NELITH_HOME"] = home_.string();
    o.env["QUOR_RELEASE_FEED"] = feed;
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    auto r = test::run_process(o);
    EXPECT_EQ(r.out.find("latest"), std::string::npos);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(server.request_count("/ok"), 2u);
  }
}

TEST_F(CliStatus, ClosedOutputStreamsDoNotCrash) {
  LoopbackServer server;
  server.route("/ok", Reply::ok(kManifest));
  const std::string launcher = std::string("\"") + QN_LAUNCHER_PATH + "\" --status";
  const std::string scripts[] = {
      launcher + " | true; echo \"code ${PIPESTATUS[0]}\"",                 // reader gone: broken pipe
      "exec 3>&1; " + launcher + " 1>&- 2>&-; echo \"code $?\" >&3",       // streams closed outright
  };
  for (const auto& script : scripts) {
    test::ProcessOptions o;
    o.args = {"/bin/bash", "-c", script};
    o.env["QUOR_NELITH_HOME"] = home_.string();
    o.env["QUOR_RELEASE_FEED"] = server.url("/ok");
    auto r = test::run_process(o);
    EXPECT_EQ(r.out, "code 0\n") << script;
  }
}

}  // namespace
}  // namespace qn
