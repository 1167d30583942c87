#pragma once
// Starting the programs the launcher runs (the game and the system opener): a child begins with
// the default signal state and with no descriptor but its three standard streams.
#include <sys/types.h>

#include "platform/process/spawn_process.h"
#include "platform/result.h"

namespace qn {

/// What a child's descriptors and folder become; everything not set is the launcher's own.
struct ChildSetup {
  int stdout_fd = -1;                  // >= 0: becomes the child's standard output
  int stderr_fd = -1;                  // >= 0: becomes the child's standard error
  const char* working_dir = nullptr;   // non-null: the child's working directory
};

/// Starts `argv[0]` (found as `lookup` says) with `argv` and the launcher's environment, applies
/// `setup`, closes every descriptor from 3 up in the child (whatever the launcher and its
/// libraries hold open, close-on-exec or not), unblocks every signal and puts each back to its
/// default action. Gives the child's pid, or the system's error text when it cannot start.
Result<pid_t> spawn_child(char* const argv[], const ChildSetup& setup, ProgramLookup lookup);

}  // namespace qn
