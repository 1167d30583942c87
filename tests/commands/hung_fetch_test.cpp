// Fetches that hang on a silent release server never hold up the answers of other commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/command_harness.h"
#include "support/loopback_server.h"

namespace qn::test {
namespace {

using namespace std::chrono_literals;

const char* kFeedPath = "/api/releases/latest";

// Calls a command and gives its outcome together with the time its answer took.
std::pair<CallOutcome, std::chrono::milliseconds> timed_call(CommandHarness& h, const std::string& name) {
  const auto start = std::chrono::steady_clock::now();
  auto pending = h.start(name);
  if (pending.wait_for(30s) != std::future_status::ready) return {message("<no answer>"), 30s};
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return {pending.get(), took};
}

TEST(HungFetches, OtherCommandsAnswerAtOnceWhileAHundredChecksWait) {
  CommandHarness h;
  LoopbackServer server;  // after the harness: stopped first, so no task waits on it at the end
  h.set_feed(server.url(kFeedPath));
  const std::string archive(4096, 'z');
  server.route("/files/game.zip", Reply::ok(archive).stall_after(1000));
  const std::string manifest = R"({"version":"1.0","game":{"macos-universal":{"file":"game.zip","url":")" +
                               server.url("/files/game.zip") + R"(","size":4096,"sha256":")" +
                               std::string(64, '0') + R"("}}})";
  server.route(kFeedPath, Reply::ok(manifest));
  ASSERT_TRUE(h.call("check").ok());

  // An install whose download stalls mid-body, then a hundred checks the feed never answers.
  auto install = h.start("install");
  ASSERT_TRUE(server.wait_for_requests(2, 10s));
  server.route(kFeedPath, Reply::stall_before_head());
  constexpr std::size_t kHungChecks = 100;
  std::vector<std::shared_future<CallOutcome>> checks;
  for (std::size_t i = 0; i < kHungChecks; ++i) checks.push_back(h.start("check"));
  ASSERT_TRUE(server.wait_for_requests(2 + kHungChecks, 20s)) << server.requests().size() << " requests arrived";

  // A task command and an inline one both answer within a second.
  const auto [refused, refused_took] = timed_call(h, "update_launcher");
  EXPECT_EQ(refused, message("Another download is already running"));
  EXPECT_LT(refused_took, 1s) << refused_took.count() << " ms";
  const auto [status, status_took] = timed_call(h, "status");
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status.json().find(R"("installedVersion":null,"gameInstalled":false,"gameRunning":false)"),
            std::string::npos) << status.json();
  EXPECT_LT(status_took, 1s) << status_took.count() << " ms";

  // A new fetch from a feed that answers is not held up either.
  server.route("/answering", Reply::ok(manifest));
  h.set_feed(server.url("/answering"));
  const auto [fresh, fresh_took] = timed_call(h, "check");
  EXPECT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_LT(fresh_took, 1s) << fresh_took.count() << " ms";
  RecordProperty("update_launcher_ms", static_cast<int>(refused_took.count()));
  RecordProperty("status_ms", static_cast<int>(status_took.count()));
  RecordProperty("fresh_check_ms", static_cast<int>(fresh_took.count()));

  for (const auto& check : checks) EXPECT_NE(check.wait_for(0s), std::future_status::ready) << "the feed never answered";
  EXPECT_NE(install.wait_for(0s), std::future_status::ready);

  // When the server goes, every waiting call gets its answer.
  server.stop();
  const std::string unreachable =
      "Couldn't reach the release server (error sending request for url (" + server.url(kFeedPath) + "))";
  for (const auto& check : checks) EXPECT_EQ(h.wait(check), message(unreachable));
  EXPECT_EQ(h.wait(install),
            message("Download interrupted: error decoding response body for url (" + server.url("/files/game.zip") + ")"));
  EXPECT_FALSE(h.app().download_busy.load());
}

}  // namespace
}  // namespace qn::test
