#pragma once
// Starting a child with posix_spawn: every child begins with no signal blocked, each signal at its
// default action and the environment of this process; its descriptors and working directory are
// what the caller's actions make them. Safe to call from any thread (no fork of a threaded process).
#include <spawn.h>
#include <sys/types.h>

#include "platform/result.h"

namespace qn {

/// How the program is found.
enum class ProgramLookup { path, search };  // as given / through the executable search path

/// What the child's descriptors and working directory become before it runs, in the order added.
/// The first failure is kept and later actions are not added.
class SpawnActions {
 public:
  SpawnActions();
  ~SpawnActions();
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  /// Opens `path` with `flags` as the child's descriptor `target`.
  void open(int target, const char* path, int flags);
  /// Copies this process's descriptor `source` to the child's `target`.
  void place(int source, int target);
  /// Makes `dir` the child's working directory.
  void change_dir(const char* dir);
  /// Closes every descriptor from `lowest` up, close-on-exec or not; added after the actions that read from them.
  void close_from(int lowest);

  /// The error number of the first action that could not be added; 0 when all were.
  int error() const { return error_; }
  /// The actions, for posix_spawn.
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
  int error_ = 0;
};

/// Starts `program` (found as `lookup` says) with `argv`, this process's environment, `actions`
/// applied, no signal blocked and each at its default action. Gives the child's pid, or the
/// system's error text when a setting cannot be made (the child is then not started) or the start fails.
Result<pid_t> spawn_process(const char* program, char* const argv[], const SpawnActions& actions,
                            ProgramLookup lookup);

}  // namespace qn
