#include "main/commands/spawn_attributes.h"

#include <unistd.h>

namespace qn {

Result<pid_t> spawn_child(char* const argv[], const ChildSetup& setup, ProgramLookup lookup) {
  SpawnActions actions;
  if (setup.stdout_fd >= 0) actions.place(setup.stdout_fd, STDOUT_FILENO);
  if (setup.stderr_fd >= 0) actions.place(setup.stderr_fd, STDERR_FILENO);
  if (setup.working_dir != nullptr) actions.change_dir(setup.working_dir);
  // Last, so that the descriptors the actions above read from are still open when they run.
  actions.close_from(STDERR_FILENO + 1);
  return spawn_process(argv[0], argv, actions, lookup);
}

}  // namespace qn
