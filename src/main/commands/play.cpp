#include "main/commands/play.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "install/paths.h"
#include "main/commands/game_watcher.h"
#include "main/commands/spawn_attributes.h"
#include "platform/fs/file_io.h"

namespace qn {

namespace {

// The launcher's handles of the game's log: one for standard output, its duplicate for standard
// error, so both streams share one file position. Both -1 when the log cannot be used.
struct LogHandles {
  int out = -1;
  int err = -1;
  LogHandles() = default;
  LogHandles(const LogHandles&) = delete;
  LogHandles& operator=(const LogHandles&) = delete;
  ~LogHandles() {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
};

void open_log(const std::filesystem::path& log_path, LogHandles& log) {
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    ::close(fd);  // it stays truncated; the game writes to the launcher's own streams
    return;
  }
  log.out = fd;
  log.err = copy;
}

}  // namespace

Result<pid_t> start_game_process(const std::filesystem::path& program, const std::filesystem::path& working_dir,
                                 const std::filesystem::path& log_path) {
  // The program's path is taken from the launcher's working directory, not the game's.
  std::error_code ignored;
  std::filesystem::path absolute_program = std::filesystem::absolute(program, ignored);
  if (absolute_program.empty()) absolute_program = program;

  LogHandles log;
  open_log(log_path, log);

  std::string program_text = absolute_program.native();
  char* argv[] = {program_text.data(), nullptr};
  return spawn_child(argv, ChildSetup{log.out, log.err, working_dir.c_str()}, ProgramLookup::path);
}

Result<std::string> play_command(const CommandContext& context, const CommandArgs&) {
  App& app = context.app;
  const std::filesystem::path program = game_exe();
  if (!path_exists(program)) return fail("The game isn't installed yet");
  if (app.game_running.exchange(true)) return fail("The game is already running");

  const std::filesystem::path folder = user_dir();
  if (Status made = create_dir_tree(folder); !made) {
    app.game_running.exchange(false);
    return fail(made.error());
  }
  const Result<pid_t> game = start_game_process(program, folder, path_join(folder, "last-run.log"));
  if (!game) {
    app.game_running.exchange(false);
    return fail("Couldn't start the game: " + game.error());
  }
  try {
    std::thread(watch_game, *game, std::ref(app), std::ref(context.shell)).detach();
  } catch (const std::system_error& error) {
    // The game runs, but nothing can see it end: rather than believe it runs forever, the
    // launcher lets the player go on and says so.
    app.game_running.exchange(false);
    return fail(std::string("Couldn't watch the game: ") + error.what());
  }
  return std::string("null");
}

}  // namespace qn
