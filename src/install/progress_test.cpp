/*
 * Checks the JSON text of reports, including the largest 64-bit counts, and the DownloadProgress
 * throttle, by feeding it chunk sequences and comparing the reports each must yield. It also
 * checks that emit_progress hands exactly one "progress" event to a Shell subclass that records
 * events instead of delivering them.
 */
#include "install/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/shell.h"

namespace qn {
namespace {

TEST(ProgressJson, IsCompactWithMembersInOrder) {
  EXPECT_EQ(progress_json({ProgressPhase::download, 262144, 10000000}),
            R"({"phase":"download","done":262144,"total":10000000})");
  EXPECT_EQ(progress_json({ProgressPhase::verify, 0, 0}), R"({"phase":"verify","done":0,"total":0})");
  EXPECT_EQ(progress_json({ProgressPhase::extract, 0, 0}), R"({"phase":"extract","done":0,"total":0})");
  // 18446744073709551615 is the largest uint64_t, so both counts must print in full, with no sign
  // or exponent.
  EXPECT_EQ(progress_json({ProgressPhase::download, 18446744073709551615u, 18446744073709551615u}),
            R"({"phase":"download","done":18446744073709551615,"total":18446744073709551615})");
}

TEST(DownloadProgress, ReportsEvery256KibOrAtTheTotalAndAtMostOncePerChunk) {
  struct Case {
    const char* what;
    std::uint64_t total;
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> reported;  // `done` of each report, in order
  };
  // In "exactly 256 KiB", chunks of 262,143 and 1 reach 262,144, exactly the report step, so the
  // second chunk reports. In "past the total", 60 and 60 step over 100 without ever equalling it,
  // so only the 300,120 mark reports, through the byte rule.
  const Case cases[] = {
      {"chunks of 100,000 of 1,000,000", 1000000, std::vector<std::uint64_t>(10, 100000),
       {300000, 600000, 900000, 1000000}},
      {"one chunk of the whole body", 1000000, {1000000}, {1000000}},
      {"exactly 256 KiB", 10000000, {262143, 1, 262144}, {262144, 524288}},
      {"past the total without a declared length", 100, {60, 60, 300000}, {300120}},
      {"reaching a total below 256 KiB", 100, {40, 60}, {100}},
      {"small chunks", 1 << 20, std::vector<std::uint64_t>(64, 16384), {262144, 524288, 786432, 1048576}},
  };
  for (const auto& c : cases) {
    DownloadProgress progress(c.total);
    std::vector<std::uint64_t> reported;
    for (const auto chunk : c.chunks) {
      if (const auto report = progress.add(chunk)) {
        EXPECT_EQ(report->phase, ProgressPhase::download);
        EXPECT_EQ(report->total, c.total);
        reported.push_back(report->done);
      }
    }
    EXPECT_EQ(reported, c.reported) << c.what;
  }
}

class RecordingShell : public Shell {
 public:
  std::vector<std::pair<std::string, std::string>> events;
  // Keeps every event name and payload in arrival order; the other overrides do nothing.
  void emit_to_all(std::string_view event, std::string payload_json) override {
    events.emplace_back(std::string(event), std::move(payload_json));
  }
  void app_exit(int) override {}
  bool set_full_screen(std::string_view, bool) override { return false; }
};

TEST(EmitProgress, SendsTheProgressEventWithItsJson) {
  RecordingShell shell;
  emit_progress(shell, {ProgressPhase::verify, 5, 7});
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "progress");
  EXPECT_EQ(shell.events[0].second, R"({"phase":"verify","done":5,"total":7})");
}

}  // namespace
}  // namespace qn
