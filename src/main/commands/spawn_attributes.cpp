#include "main/commands/spawn_attributes.h"

#include <spawn.h>
#include <unistd.h>

#include <csignal>

#include "platform/fs/os_error.h"

extern char** environ;

namespace qn {

namespace {

// Keeps the first failure of a sequence of calls that return an error number.
void keep_first(int& error, int result) {
  if (error == 0) error = result;
}

// Attributes for a clean start: no blocked signals, and every signal at its default action (the
// launcher ignores SIGPIPE, and libraries may ignore others).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    sigset_t none;
    sigemptyset(&none);
    keep_first(error_, posix_spawnattr_setsigmask(&attributes_, &none));
    sigset_t every;
    sigfillset(&every);
    keep_first(error_, posix_spawnattr_setsigdefault(&attributes_, &every));
    keep_first(error_, posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_ = 0;
};

// File actions that apply a ChildSetup and then close every descriptor from 3 up.
class SpawnFileActions {
 public:
  explicit SpawnFileActions(const ChildSetup& setup) {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    if (setup.stdout_fd >= 0) {
      keep_first(error_, posix_spawn_file_actions_adddup2(&actions_, setup.stdout_fd, STDOUT_FILENO));
    }
    if (setup.stderr_fd >= 0) {
      keep_first(error_, posix_spawn_file_actions_adddup2(&actions_, setup.stderr_fd, STDERR_FILENO));
    }
    if (setup.working_dir != nullptr) {
      keep_first(error_, posix_spawn_file_actions_addchdir_np(&actions_, setup.working_dir));
    }
    // Last, so that the descriptors the actions above read from are still open when they run.
    keep_first(error_, posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  int error() const { return error_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_ = 0;
};

}  // namespace

Result<pid_t> spawn_child(char* const argv[], const ChildSetup& setup, ProgramLookup lookup) {
  const SpawnFileActions actions(setup);
  const SpawnAttributes attributes;
  // Without its settings a child would inherit descriptors or signal state: it is not started.
  if (actions.error() != 0) return fail(os_error_text(actions.error()));
  if (attributes.error() != 0) return fail(os_error_text(attributes.error()));
  pid_t pid = 0;
  const int error = lookup == ProgramLookup::search
                        ? ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv, environ)
                        : ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv, environ);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

}  // namespace qn
