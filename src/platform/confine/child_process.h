#pragma once
// Running a helper process whose only way to talk back is its standard output: it starts with
// /dev/null as input, a pipe as output, the caller's standard error, the descriptors it is given
// at 3, 4, ... and nothing else, with every signal at its default action and none blocked.
// Safe to call from any thread (posix_spawn; no fork of a threaded process).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qn {

/// How a helper ended and what it wrote.
struct ChildRun {
  std::string output;      // its standard output, at most the limit asked for
  bool output_cut = false; // it wrote more than that and was killed for it
  bool timed_out = false;  // it outlived its time limit and was killed for it
  int status = 0;          // as waitpid gives it
};

/// Starts the program at `program` with `args` (args[0] first), the environment of this process
/// and `passed` as its descriptors 3, 4, ..., collects its standard output (it is killed when it
/// writes more than `max_output` bytes, or when it is still running after `time_limit`, unless
/// that is zero), and waits for its end. Fails with the system's text when it cannot be started.
Result<ChildRun> run_child(const char* program, const std::vector<std::string>& args, std::span<const int> passed,
                           std::size_t max_output, std::chrono::milliseconds time_limit = {});

/// A short description of how a helper ended: "exit status 3", "killed by signal 9 (Killed)".
std::string describe_end(int status);

}  // namespace qn
