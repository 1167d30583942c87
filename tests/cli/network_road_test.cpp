// The network road through the built launcher: which answer's status is judged, and what may
// follow a body. Each case gives the exact lines, the exit code, what is left in the data
// directory and, where the answer's shape could make memory balloon, the launcher's peak resident
// memory over a plain run (measured with wait4 by qn_peak_rss).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "launcher_run.h"
#include "support/endless_body_server.h"
#include "support/loopback_server.h"
#include "support/tar_builder.h"
#include "support/test_values.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::EndlessBodyServer;
using test::LoopbackServer;
using test::kMiB;
using test::Reply;

const std::string kLatest = "latest    1.4.0\n";
const std::string kFeed = R"({"version":"1.4.0"})";

// A release whose build is fetched from `url` and must be exactly `build`.
std::string feed_for(const std::string& url, const std::string& build) {
  return R"({"version":"1.4.0","game":{"macos-universal":{"file":"builds/g.tgz","url":")" + url + R"(","size":)" +
         std::to_string(build.size()) + R"(,"sha256":")" + test::sha256_hex(build) + R"("}}})";
}

class NetworkRoad : public ::testing::Test {
 protected:
  void SetUp() override { home_ = test::fresh_test_folder("qn-road"); }
  void TearDown() override { fs::remove_all(home_); }

  test::LauncherRun run(const std::string& mode, const std::string& feed) {
    return test::run_launcher(mode, home_, feed, home_.string() + "-peak");
  }
  std::string head(const std::string& feed) const { return test::status_head(home_, feed); }
  fs::path home_;
  const std::string build_ =
      test::gzip_member(test::tar_bytes({test::tar_file("quor-nelith", "#!/bin/sh\nexit 0\n", 0755)}));
};

// Only 301, 302, 303, 307 and 308 are hops: a 300 or 304 with a Location is the answer, judged
// by its own status and read for its own body; its Location is never asked.
TEST_F(NetworkRoad, TheStatusJudgedIsThatOfTheBodyRead) {
  LoopbackServer server;
  server.route("/good-feed", Reply::ok(kFeed));
  server.route("/build", Reply::ok(build_));
  server.route("/missing", Reply::status(404, "not here"));
  struct Case {
    const char* what;
    const char* mode;
    std::string feed_path;
    Reply answer;  // served at /answer
    std::string out_tail, err;
  };
  const std::string size = std::to_string(build_.size());
  const Case cases[] = {
      {"a feed answering 300", "--status", "/answer", Reply::status(300, "choices").header("Location", "/good-feed"), "",
       "error: The release server answered 300 Multiple Choices\n"},
      {"a feed answering 304", "--status", "/answer", Reply::status(304).header("Location", "/good-feed"), "",
       "error: The release server answered 304 Not Modified\n"},
      {"a download answering 300 towards a 404", "--update", "/feed",
       Reply::status(300, "choices").header("Location", "/missing"), kLatest + "download ...\nverify ...\n",
       "error: Download was 7 bytes, expected " + size + "\n"},
      {"a download answering 304 towards the build", "--update", "/feed",
       Reply::status(304).header("Location", "/build"), kLatest + "verify ...\n",
       "error: Download was 0 bytes, expected " + size + "\n"},
  };
  server.route("/feed", Reply::ok(feed_for(server.url("/answer"), build_)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.route("/answer", c.answer);
    const std::string feed = server.url(c.feed_path);
    const auto r = run(c.mode, feed);
    EXPECT_EQ(r.out, head(feed) + c.out_tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(fs::exists(home_ / "state.json"));
    EXPECT_FALSE(fs::exists(home_ / "game"));
    EXPECT_EQ(test::entry_names(home_ / "downloads"), std::vector<std::string>{});
  }
  EXPECT_EQ(server.request_count("/good-feed"), 0u);
  EXPECT_EQ(server.request_count("/build"), 0u);
  EXPECT_EQ(server.request_count("/missing"), 0u);
}

// Trailers after a chunked body are bounded like a header block: an endless trailer block ends
// the request with the client's error, and memory stays where a plain run has it.
TEST_F(NetworkRoad, TrailersAreBoundedForTheFeedAndTheDownload) {
  LoopbackServer server;
  server.route("/small", Reply::ok(kFeed));
  const auto plain = run("--status", server.url("/small"));
  ASSERT_EQ(plain.exit_code, 0);
  const long base = plain.peak_rss_kb;

  EndlessBodyServer feed_trailers(kFeed, "X-Pad: 0123456789\r\n", EndlessBodyServer::Mode::trailers);
  EndlessBodyServer build_trailers(build_, "X: 1\r\n", EndlessBodyServer::Mode::trailers);
  // A launcher without a bound fails below instead of running on.
  for (auto* endless : {&feed_trailers, &build_trailers}) endless->end_after(16 * kMiB);
  server.route("/feed", Reply::ok(feed_for(build_trailers.url("/g.tgz"), build_)));
  server.route("/trailed", Reply::ok(kFeed).chunked(5).trailers("X-Checksum: 12ab\r\nX-Other: 1\r\n"));
  struct Case {
    const char* what;
    const char* mode;
    std::string feed, out_tail, err;
    int code;
    const EndlessBodyServer* endless;
  };
  const std::string build_url = build_trailers.url("/g.tgz");
  const Case cases[] = {
      {"a feed with two trailers", "--status", server.url("/trailed"), kLatest, "", 0, nullptr},
      {"a feed with endless trailers", "--status", feed_trailers.url("/api/releases/latest"), "",
       "error: The release manifest is malformed (error decoding response body)\n", 1, &feed_trailers},
      {"a download with endless trailers", "--update", server.url("/feed"), kLatest + "download ...\n",
       "error: Download interrupted: error decoding response body for url (" + build_url + ")\n", 1,
       &build_trailers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run(c.mode, c.feed);
    EXPECT_EQ(r.out, head(c.feed) + c.out_tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_FALSE(r.timed_out);
    const unsigned long long sent = c.endless ? c.endless->bytes_sent() : 0;
    std::printf("[ memory ] %-35s peak %ld KiB, %+ld KiB over a plain run, %llu bytes sent, %lld ms\n", c.what,
                r.peak_rss_kb, r.peak_rss_kb - base, sent, r.ms);
    // The launcher hung up long before the server's own end.
    if (c.endless) {
      EXPECT_LT(sent, 16ull * kMiB);
    }
    if (test::measures_memory()) {
      EXPECT_LE((r.peak_rss_kb - base) * 1024, 8 * kMiB);
    }
  }
  // The interrupted download keeps what it received, as any broken-off download does; nothing
  // was installed.
  EXPECT_EQ(test::read_bytes(home_ / "downloads" / "g.tgz.part"), build_);
  EXPECT_FALSE(fs::exists(home_ / "state.json"));
  EXPECT_FALSE(fs::exists(home_ / "game"));
}

}  // namespace
}  // namespace qn
