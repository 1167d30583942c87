#pragma once
// The built launcher as the command-line suites run it: a scratch folder per test, one run with
// its data directory and feed set (through qn_peak_rss when its peak resident memory or its
// processor time is wanted, measured with wait4), and the lines and folder listings the suites
// compare.
//
// Usage:
//   home_ = test::fresh_test_folder("qn-road");
//   const auto r = test::run_launcher("--status", home_, url, home_.string() + "-peak");
//   EXPECT_EQ(r.out, test::status_head(home_, url) + "latest    1.4.0\n");
//   if (test::measures_memory()) EXPECT_LE(r.peak_rss_kb, bound_kb);
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace qn::test {

inline constexpr long kMiB = 1024 * 1024;

/// False in a sanitizer build (the launcher is built as the test is): its shadow memory swamps
/// every peak-memory figure, so no bound on one can hold.
bool measures_memory();

/// How the run went.
struct LauncherRun : ProcessOutput {
  long peak_rss_kb = 0;  // the larger of the launcher's and its children's peak resident memory
  long long cpu_us = 0;  // processor time (user + system) of the launcher and its children
  long long ms = 0;      // from start to end of the run
};

/// Runs the launcher in `mode` with `home` as its data directory and `feed` as its release feed,
/// through qn_peak_rss (which leaves its figures in `peak_file`, removed afterwards) unless
/// `peak_file` is empty, and started through `wrapper` (a command that ends by running the rest
/// of its arguments); killed after `timeout`.
LauncherRun run_launcher(const std::string& mode, const std::filesystem::path& home, const std::string& feed,
                         const std::filesystem::path& peak_file = {}, const std::vector<std::string>& wrapper = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

/// A fresh empty folder for the running test, "<temp>/<prefix>-<pid>-<test name>".
std::filesystem::path fresh_test_folder(const std::string& prefix);

/// The three lines every --status and --update run starts with.
std::string status_head(const std::filesystem::path& home, const std::string& feed,
                        const std::string& installed = "none");

/// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

}  // namespace qn::test
