/*
 * Drives run_process through /bin/sh one-liners, covering captured output and exit code,
 * environment edits, standard input with a working directory, the time-out kill and a spawn
 * failure.
 */
#include "run_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace qn::test {
namespace {

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
  ProcessOptions options;
  // printf adds no newline, so both outputs can be compared exactly.
  options.args = {"/bin/sh", "-c", "printf out; printf err >&2; exit 3"};
  const auto result = run_process(options);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_FALSE(result.timed_out);
}

TEST(RunProcess, SetsAndRemovesEnvironmentVariables) {
  ::setenv("QN_RUN_PROCESS_DROPPED", "still here", 1);
  ProcessOptions options;
  // ${VAR-unset} prints "unset" only when the variable is absent, which tells removal apart from
  // an empty value.
  options.args = {"/bin/sh", "-c", "printf '%s|%s' \"$QN_SET\" \"${QN_RUN_PROCESS_DROPPED-unset}\""};
  options.env["QN_SET"] = "a value";
  options.env["QN_RUN_PROCESS_DROPPED"] = std::nullopt;
  const auto result = run_process(options);
  EXPECT_EQ(result.out, "a value|unset");
  ::unsetenv("QN_RUN_PROCESS_DROPPED");
}

TEST(RunProcess, FeedsStandardInputAndUsesTheWorkingDirectory) {
  ProcessOptions options;
  options.args = {"/bin/sh", "-c", "cat; pwd"};
  options.stdin_text = "typed\n";
  options.working_dir = "/tmp";
  const auto result = run_process(options);
  EXPECT_EQ(result.out, "typed\n/tmp\n");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeOut) {
  ProcessOptions options;
  options.args = {"/bin/sh", "-c", "sleep 30"};
  // 200 ms against a 30-second sleep forces the time-out; the group kill shows up as SIGKILL with
  // exit_code left at -1.
  options.timeout = std::chrono::milliseconds(200);
  const auto result = run_process(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.exit_code, -1);
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  ProcessOptions options;
  // posix_spawnp fails for a path that does not exist, so the error text lands in `err`.
  options.args = {"/nonexistent/program"};
  const auto result = run_process(options);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_NE(result.err.find("cannot start"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
