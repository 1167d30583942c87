/*
 * Runs once the window "main" exists: full screen on a Steam Deck, then the detached gamepad
 * thread.
 */
#include "main/setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "main/console.h"
#include "main/steam_deck.h"
#include "pad/run_pad.h"

namespace qn {

void setup_app(Shell& shell, App& app, PadBody pad_body) {
  if (is_steam_deck()) shell.set_full_screen("main", true);
  try {
    // std::ref and std::cref pass references, not copies, so the thread reads the App's own
    // game_running flag; that is why shell and app must outlive the process.
    std::thread(pad_body, std::ref(shell), std::cref(app.game_running)).detach();
  } catch (const std::system_error& e) {
    print_stderr(std::string("failed to start the gamepad thread: ") + e.what());
    // std::_Exit skips the usual flushing at exit, so every stream is flushed first to keep the
    // message.
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

void setup_app(Shell& shell, App& app) { setup_app(shell, app, &run_pad); }

}  // namespace qn
