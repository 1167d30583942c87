#pragma once
// The thread that waits for the game to end and tells the page (or ends the launcher).
#include <optional>
#include <string>
#include <sys/types.h>

#include "main/app.h"
#include "platform/shell/shell.h"

namespace qn {

/// Waits for the game process `pid`, clears `game_running`, then either ends the application
/// with code 0 (autoplay and exit code 0) or sends `game-exited` with the exit code, or null
/// when the game was ended by a signal or the wait failed.
void watch_game(pid_t pid, App& app, Shell& shell);

/// The payload of `game-exited`: the exit code as a JSON integer, or null.
std::string game_exited_payload(std::optional<int> exit_code);

}  // namespace qn
