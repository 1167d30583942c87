#pragma once
// The play command: starts the installed game with its output in the player's log file.
#include <filesystem>
#include <sys/types.h>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"

namespace qn {

/// Starts `program` without arguments in `working_dir`, with the launcher's environment and
/// standard input; its standard output and standard error both go to `log_path` (created or
/// truncated), or stay the launcher's own when the log cannot be opened; no other descriptor is
/// inherited, and every signal starts at its default. Fails with the
/// system's text when the program cannot be started.
Result<pid_t> start_game_process(const std::filesystem::path& program, const std::filesystem::path& working_dir,
                                 const std::filesystem::path& log_path);

/// The `play` command: marks the game running, starts it in `user` and hands it to a watcher
/// thread; answers null.
Result<std::string> play_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
