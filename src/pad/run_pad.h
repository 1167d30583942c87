#pragma once
// The gamepad thread: turns gamepad input into `pad` events for the page.
#include <atomic>

#include "platform/shell/shell.h"

namespace qn {

/// The gamepad thread's body: sends each gamepad action to every window as a `pad` event (a JSON
/// string such as "\"up\""), nothing while `game_running` is set, for the life of the process.
/// Returns only when the gamepad library cannot start, after writing
/// "no gamepad support: {}" on standard error.
void run_pad(Shell& shell, const std::atomic<bool>& game_running);

}  // namespace qn
