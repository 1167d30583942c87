#pragma once
// A data directory with build 1.0.0 installed and a feed on a loopback server that offers 2.0.0
// as a given archive: the fixture of the suites that run --update against hostile builds.
//
// Usage:
//   class MySuite : public test::InstalledGame {};
//   TEST_F(MySuite, X) {
//     publish(test::gzip_member(test::tar_bytes(items)));
//     const auto r = update();
//     EXPECT_EQ(r.exit_code, 1);
//     expect_nothing_changed("what");
//   }
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_run.h"
#include "support/loopback_server.h"

namespace qn::test {

class InstalledGame : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Makes `home_` a data directory holding only the old build and its state.json again.
  void reset();
  /// Offers 2.0.0 as `archive`, downloaded as `file` (its ending tells the archive's kind).
  void publish(const std::string& archive, const std::string& file = "game.tgz");
  /// Runs --update through `wrapper`, measuring its peak memory and processor time.
  LauncherRun update(const std::vector<std::string>& wrapper = {});
  /// The last line `err` holds.
  static std::string last_error_line(const std::string& err);
  /// Expects the old build and state.json as they were, and no game.new or game.old.
  void expect_nothing_changed(const std::string& what);

  static constexpr const char* kOldState = R"({"installedVersion":"1.0.0","installedFile":"old.tgz"})";
  std::filesystem::path root_, home_;
  LoopbackServer server_;
};

}  // namespace qn::test
