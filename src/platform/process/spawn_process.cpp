/*
 * Wraps posix_spawn: SpawnActions collects file actions and remembers the first error,
 * CleanSignalState builds attributes that clear the signal mask and reset every signal to its
 * default, and spawn_process refuses to start the child if either failed to build, then calls
 * posix_spawn or posix_spawnp with this process's environment.
 */
#include "platform/process/spawn_process.h"

#include <csignal>

#include "platform/fs/os_error.h"

extern char** environ;

namespace qn {

SpawnActions::SpawnActions() {
  error_ = posix_spawn_file_actions_init(&actions_);
  // ready_ records whether init succeeded, so the destructor destroys only an initialized object.
  ready_ = error_ == 0;
}

SpawnActions::~SpawnActions() {
  if (ready_) posix_spawn_file_actions_destroy(&actions_);
}

void SpawnActions::open(int target, const char* path, int flags) {
  // Each add runs only while no earlier one failed, so error_ holds the first failure and later
  // actions are dropped.
  if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0);
}

void SpawnActions::place(int source, int target) {
  if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, source, target);
}

void SpawnActions::change_dir(const char* dir) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addchdir_np(&actions_, dir);
}

void SpawnActions::close_from(int lowest) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, lowest);
}

namespace {

// Attributes for a clean start: no blocked signals, and every signal at its default action (the
// launcher ignores SIGPIPE, and libraries may ignore others).
class CleanSignalState {
 public:
  CleanSignalState() {
    error_ = posix_spawnattr_init(&attributes_);
    ready_ = error_ == 0;
    if (!ready_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    // keep stores only the first nonzero result among these three calls.
    keep(posix_spawnattr_setsigmask(&attributes_, &none));
    keep(posix_spawnattr_setsigdefault(&attributes_, &every));
    // Without these flags posix_spawn ignores the mask and the default set given above.
    keep(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~CleanSignalState() {
    if (ready_) posix_spawnattr_destroy(&attributes_);
  }
  CleanSignalState(const CleanSignalState&) = delete;
  CleanSignalState& operator=(const CleanSignalState&) = delete;

  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  void keep(int result) {
    if (error_ == 0) error_ = result;
  }

  posix_spawnattr_t attributes_{};
  bool ready_ = false;
  int error_ = 0;
};

}  // namespace

Result<pid_t> spawn_process(const char* program, char* const argv[], const SpawnActions& actions,
                            ProgramLookup lookup) {
  // Without its settings a child would inherit descriptors or signal state: it is not started.
  if (actions.error() != 0) return fail(os_error_text(actions.error()));
  const CleanSignalState attributes;
  if (attributes.error() != 0) return fail(os_error_text(attributes.error()));
  pid_t pid = 0;
  // posix_spawnp searches PATH for a program name without a slash, posix_spawn takes the path as
  // given; both return an error number rather than setting errno.
  const int error = lookup == ProgramLookup::search
                        ? ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv, environ)
                        : ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv, environ);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

}  // namespace qn
