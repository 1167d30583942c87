#include "main/commands/system_opener.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "main/commands/spawn_attributes.h"

namespace qn {

namespace {

// Waits for one opener so that it does not linger as a zombie. Only this pid is waited for:
// other children (the game) have watchers of their own.
void collect(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Status open_with_system(const std::string& target) {
  std::string program = kSystemOpener;
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  const Result<pid_t> pid = spawn_child(argv, ChildSetup{}, ProgramLookup::search);
  if (!pid) return fail(pid.error());
  try {
    std::thread(collect, *pid).detach();
  } catch (const std::system_error&) {
    // The opener runs all the same; without a thread to wait for it, it stays a zombie until the
    // launcher ends.
  }
  return {};
}

}  // namespace qn
