#pragma once
// The step the window shell runs once the window "main" exists.
#include <atomic>

#include "main/app.h"
#include "platform/shell/shell.h"

namespace qn {

/// The gamepad thread's body (run_pad in the launcher).
using PadBody = void (*)(Shell& shell, const std::atomic<bool>& game_running);

/// On a Steam Deck makes the window "main" full screen (the outcome is ignored); then starts the
/// gamepad thread, detached, running `pad_body`. `shell` and `app` must live until the process
/// ends. A thread that cannot be started ends the launcher with exit code 101.
void setup_app(Shell& shell, App& app, PadBody pad_body);

/// setup_app with the launcher's gamepad thread.
void setup_app(Shell& shell, App& app);

}  // namespace qn
