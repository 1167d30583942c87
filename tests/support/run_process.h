#pragma once
// Runs a child process for end-to-end tests and captures what it printed and how it ended.
//
// Usage:
//   qn::test::ProcessOptions options;
//   options.args = {launcher_path, "--status"};
//   options.env["QUOR_NELITH_HOME"] = home.string();   // set
//   options.env["SteamDeck"] = std::nullopt;           // remove
//   auto result = qn::test::run_process(options);
//   EXPECT_EQ(result.exit_code, 0);
//   EXPECT_EQ(result.out, "data      ...\n");
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qn::test {

/// What to run and how.
struct ProcessOptions {
  std::vector<std::string> args;  // args[0] is the program (a path, or a name looked up in PATH)
  /// Changes to the test's own environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;              // start from an empty environment instead of the test's
  std::filesystem::path working_dir;   // empty: the test's current directory
  std::string stdin_text;              // written to the child's standard input, which then closes
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // then the child is killed
};

/// How the child ended.
struct ProcessOutput {
  int exit_code = -1;      // the exit status; -1 when it was killed by a signal or never started
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed by `run_process` because the time-out passed
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error (or why it could not start)
};

/// Starts the child in a process group of its own, feeds its input, collects both outputs until
/// it ends (or kills the group at the time-out) and returns the outcome.
ProcessOutput run_process(const ProcessOptions& options);

}  // namespace qn::test
