/*
 * Blocks a thread on the game's exit, then clears game_running and either ends the launcher or
 * reports the exit code to the page.
 */
#include "main/commands/game_watcher.h"

#include <sys/wait.h>

#include <cerrno>

namespace qn {

namespace {

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  // Retries waits that signals interrupt; any other error gives up and reports null.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::string game_exited_payload(std::optional<int> exit_code) {
  return exit_code ? std::to_string(*exit_code) : std::string("null");
}

void watch_game(pid_t pid, App& app, Shell& shell) {
  const std::optional<int> exit_code = wait_for_exit(pid);
  app.game_running.exchange(false);
  if (exit_code == 0 && app.autoplay) {
    shell.app_exit(0);
    return;
  }
  shell.emit_to_all("game-exited", game_exited_payload(exit_code));
}

}  // namespace qn
