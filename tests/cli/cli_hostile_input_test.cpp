// Hostile and broken inputs through the built launcher: feed bodies, state.json files, URLs with
// credentials and downloads that never end. Each case gives the exact lines, the exit code, what
// is left on disk and, where the input's shape could make memory balloon, the child's peak
// resident memory against a plain run (measured with wait4; the goal is body size + 8 MiB).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "launcher_run.h"
#include "support/endless_body_server.h"
#include "support/loopback_server.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::kMiB;
using test::LoopbackServer;
using test::Reply;

const std::string kMalformed = "error: The release manifest is malformed (error decoding response body)\n";
const std::string kLatest = "latest    1.4.0\n";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string with_unknown(const std::string& value) { return R"({"version":"1.4.0","x":)" + value + "}"; }

class CliHostileInput : public ::testing::Test {
 protected:
  void SetUp() override { home_ = test::fresh_test_folder("qn-hostile"); }
  void TearDown() override { fs::remove_all(home_); }

  test::LauncherRun run(const std::string& mode, const std::string& feed) {
    return test::run_launcher(mode, home_, feed, home_.string() + "-peak");
  }
  std::string head(const std::string& feed, const std::string& installed = "none") const {
    return test::status_head(home_, feed, installed);
  }
  // The peak of a plain --status run against a small valid feed, the base of every memory bound.
  long baseline_kb(LoopbackServer& server) {
    server.route("/small", Reply::ok(with_unknown("0")));
    const auto r = run("--status", server.url("/small"));
    EXPECT_EQ(r.exit_code, 0);
    return r.peak_rss_kb;
  }
  fs::path home_;
};

TEST_F(CliHostileInput, FeedBodiesOfAnyShapeEndCleanlyWithinBodySizePlus8MiB) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');  // 2 MB
  const std::string wide = with_unknown("[" + repeat("0,", 1000000) + "0]");         // 2 MB
  const std::string huge = with_unknown("[" + repeat("0,", 20000000) + "0]");        // 40 MB
  const std::string text = with_unknown("\"" + std::string(7000000, 'x') + "\"");       // 7 MB
  struct Case {
    const char* what;
    Reply reply;
    std::string out_tail, err;
    int code;
    std::uint64_t body_in_memory;  // what the launcher may hold of the body
  };
  const Case cases[] = {
      {"1,000,000 nested arrays", Reply::ok(deep), "", kMalformed, 1, deep.size()},
      {"an unknown member nested 1,000,000 deep", Reply::ok(with_unknown(deep)), kLatest, "", 0, deep.size()},
      {"an unknown member holding 1,000,000 numbers", Reply::ok(wide), kLatest, "", 0, wide.size()},
      {"an unknown member holding a 7 MB string", Reply::ok(text), kLatest, "", 0, text.size()},
      {"40 MB declared", Reply::ok(huge), "", kMalformed, 1, 0},
      {"40 MB without a length", Reply::ok(huge).without_length(), "", kMalformed, 1, 8 * kMiB},
      {"40 MB chunked", Reply::ok(huge).chunked(64 * 1024), "", kMalformed, 1, 8 * kMiB},
      {"a NUL and a page after the value", Reply::ok(std::string("{\"version\":\"1.4.0\"}\0<html></html>", 33)), "",
       kMalformed, 1, 0},
      {"a byte-order mark", Reply::ok("\xEF\xBB\xBF{\"version\":\"1.4.0\"}"), "", kMalformed, 1, 0},
      {"1e400 in an unknown member", Reply::ok(with_unknown("1e400")), kLatest, "", 0, 0},
      {"a 401-digit integer in an unknown member", Reply::ok(with_unknown(std::string(401, '9'))), kLatest, "", 0, 0},
      {"a broken unknown member", Reply::ok(with_unknown("[1,]")), "", kMalformed, 1, 0},
  };
  LoopbackServer server;
  const long base = baseline_kb(server);
  for (const auto& c : cases) {
    server.route("/feed", c.reply);
    const std::string feed = server.url("/feed");
    const auto r = run("--status", feed);
    EXPECT_EQ(r.out, head(feed) + c.out_tail) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    const long over_kb = r.peak_rss_kb - base;
    std::printf("[ memory ] %-45s peak %ld KiB, %+ld KiB over a plain run, %lld ms\n", c.what, r.peak_rss_kb,
                over_kb, r.ms);
    if (test::measures_memory()) {
      EXPECT_LE(over_kb * 1024, static_cast<long>(c.body_in_memory) + 8 * kMiB) << c.what;
    }
  }
  EXPECT_EQ(test::entry_names(home_), std::vector<std::string>{});
}

TEST_F(CliHostileInput, AnEndlessFeedBodyStopsAt8MiB) {
  LoopbackServer server;
  const long base = baseline_kb(server);
  test::EndlessBodyServer endless(R"({"version":"1.4.0","x":[)", "0,");
  const std::string feed = endless.url("/api/releases/latest");
  const auto r = run("--status", feed);
  EXPECT_EQ(r.out, head(feed));
  EXPECT_EQ(r.err, kMalformed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(r.timed_out);
  std::printf("[ memory ] endless feed body: peak %ld KiB, %+ld KiB over a plain run, %llu bytes sent\n",
              r.peak_rss_kb, r.peak_rss_kb - base, static_cast<unsigned long long>(endless.bytes_sent()));
  // What the server got into the socket before the launcher hung up: the cap plus what the
  // kernel's buffers and one read hold.
  EXPECT_LT(endless.bytes_sent(), 64ull * kMiB);
  if (test::measures_memory()) {
    EXPECT_LE((r.peak_rss_kb - base) * 1024, 16 * kMiB);
  }
}

TEST_F(CliHostileInput, StateFilesThatAreNotStateReadAsNothingInstalledAndStayAsTheyAre) {
  LoopbackServer server;
  server.route("/feed", Reply::ok(with_unknown("0")));
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case { const char* what; std::string text; const char* installed; };
  const Case cases[] = {
      {"an unknown member nested 1,000,000 deep", R"({"x":)" + deep + R"(,"installedVersion":"1.2"})", "1.2"},
      {"1,000,000 nested arrays", deep, "none"},
      {"1,000,000 open objects", std::string(1000000, '{'), "none"},
      {"huge numbers in unknown members", R"({"a":1e400,"b":)" + std::string(401, '1') + R"(,"installedVersion":"1.2"})", "1.2"},
      {"a NUL and text after the value", std::string("{\"installedVersion\":\"1.2\"}\0<html>", 33), "none"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"installedVersion\":\"1.2\"}", "none"},
      {"the version twice", R"({"installedVersion":"1.2","installedVersion":"1.2"})", "none"},
  };
  const std::string feed = server.url("/feed");
  for (const auto& c : cases) {
    std::ofstream(home_ / "state.json", std::ios::binary) << c.text;
    const auto r = run("--status", feed);
    EXPECT_EQ(r.out, head(feed, c.installed) + kLatest) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(test::read_bytes(home_ / "state.json"), c.text) << c.what;
  }
}

TEST_F(CliHostileInput, CredentialsAreNeverPrinted) {
  LoopbackServer server;
  server.route("/ok", Reply::ok(with_unknown("0")));
  const std::string base = server.url("");                     // http://127.0.0.1:{port}
  const std::string with_secret = "http://ann:secret@" + base.substr(7);
  server.route("/loop", Reply::redirect(302, with_secret + "/loop"));
  struct Case { std::string feed, shown, out_tail, err; int code; };
  const Case cases[] = {
      {"http://user:secret@127.0.0.1:1/a b", "http://127.0.0.1:1/a b", "",
       "error: Couldn't reach the release server (builder error)\n", 1},
      {"http:/user:secret@127.0.0.1:1/a b", "http:/127.0.0.1:1/a b", "",
       "error: Couldn't reach the release server (builder error)\n", 1},
      {"user:secret@127.0.0.1:1/x", "127.0.0.1:1/x", "", "error: Couldn't reach the release server (builder error)\n",
       1},
      {"ftp://user:secret@127.0.0.1/x", "ftp://127.0.0.1/x", "",
       "error: Couldn't reach the release server (builder error for url (ftp://127.0.0.1/x))\n", 1},
      {with_secret + "/ok", base + "/ok", kLatest, "", 0},
      {with_secret + "/loop", base + "/loop", "",
       "error: Couldn't reach the release server (error following redirect for url (" + base + "/loop))\n", 1},
  };
  for (const auto& c : cases) {
    const auto r = run("--status", c.feed);
    EXPECT_EQ(r.out, head(c.shown) + c.out_tail) << c.feed;
    EXPECT_EQ(r.err, c.err) << c.feed;
    EXPECT_EQ(r.exit_code, c.code) << c.feed;
    EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos) << c.feed;
  }

  // A build URL with credentials that the server refuses.
  server.route("/broken", Reply::status(500));
  server.route("/feed", Reply::ok(R"({"version":"1.4.0","game":{"macos-universal":{"file":"g.tgz","url":")" +
                                  with_secret + R"(/broken","size":10,"sha256":"00"}}})"));
  const auto r = run("--update", server.url("/feed"));
  EXPECT_EQ(r.out, head(server.url("/feed")) + kLatest);
  EXPECT_EQ(r.err, "error: Download failed: HTTP status server error (500 Internal Server Error) for url (" + base +
                       "/broken)\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(CliHostileInput, ADownloadThatRunsPastItsSizeStopsThereAndLeavesNothing) {
  test::EndlessBodyServer endless("", "build bytes ");
  LoopbackServer server;
  server.route("/feed", Reply::ok(R"({"version":"1.4.0","game":{"macos-universal":{"file":"builds/g.tgz","url":")" +
                                  endless.url("/g.tgz") + R"(","size":10,"sha256":"00"}}})"));
  const std::string feed = server.url("/feed");
  const auto r = run("--update", feed);
  // The first chunk already passes 10 bytes; "download ..." shows only when it reaches 256 KiB.
  const std::string verify_only = head(feed) + kLatest + "verify ...\n";
  const std::string both = head(feed) + kLatest + "download ...\nverify ...\n";
  EXPECT_TRUE(r.out == verify_only || r.out == both) << r.out;
  const std::string prefix = "error: Download was ";
  const std::string suffix = " bytes, expected 10\n";
  ASSERT_TRUE(r.err.starts_with(prefix) && r.err.ends_with(suffix)) << r.err;
  const auto count = std::stoull(r.err.substr(prefix.size(), r.err.size() - prefix.size() - suffix.size()));
  EXPECT_GT(count, 10u);
  EXPECT_LT(count, 10u + 1024 * 1024);  // at most one chunk of the client (under 1 MiB) past the size
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LT(endless.bytes_sent(), 64ull * kMiB);
  // The install lock's file stays; nothing of the build does.
  EXPECT_EQ(test::entry_names(home_), (std::vector<std::string>{"downloads", "install.lock"}));
  EXPECT_EQ(test::entry_names(home_ / "downloads"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qn
