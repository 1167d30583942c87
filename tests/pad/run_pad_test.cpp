// The real gamepad thread: SDL started on its own thread, a virtual game controller plugged in
// from another, events reaching the shell. The thread never ends, so each scenario runs in a
// child process that exits with 0 when it has seen what it expects.
#include "pad/run_pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_shell.h"
#include "virtual_pad.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using qn::test::RecordingShell;
using qn::testing::VirtualPad;

[[noreturn]] void fail_child(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

/// Waits until the pad thread has started SDL's game-controller subsystem.
void wait_for_sdl() {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    if (std::chrono::steady_clock::now() > deadline) fail_child("SDL never started");
    std::this_thread::sleep_for(1ms);
  }
}

/// Waits for the next event and checks it.
void expect_next(RecordingShell& shell, const RecordingShell::Event& expected) {
  const std::size_t count = shell.events().size() + 1;
  if (!shell.wait_for_count(count, 3s)) fail_child("no event for " + expected.payload);
  const RecordingShell::Event got = shell.events()[count - 1];
  if (!(got == expected)) fail_child("got " + got.name + " " + got.payload);
}

void press_until_seen(RecordingShell& shell, VirtualPad& pad, int button,
                      const std::string& payload) {
  pad.set_button(button, true);
  expect_next(shell, {"pad", payload});
  pad.set_button(button, false);
}

void scenario() {
  static RecordingShell shell;
  static std::atomic<bool> game_running{false};
  std::thread([] { run_pad(shell, game_running); }).detach();
  wait_for_sdl();

  VirtualPad pad = VirtualPad::controller(0x0101);
  if (!pad.attached()) fail_child("attach: " + pad.error());
  // The thread opens the controller when it takes its arrival; until then presses are lost, so
  // press until one arrives.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (shell.events().empty()) {
    if (std::chrono::steady_clock::now() > deadline) fail_child("no event from the controller");
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    std::this_thread::sleep_for(50ms);
    pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
    std::this_thread::sleep_for(50ms);
  }
  if (!(shell.events()[0] == RecordingShell::Event{"pad", "\"a\""})) fail_child("first event");
  shell.take_payloads();

  press_until_seen(shell, pad, SDL_CONTROLLER_BUTTON_START, "\"start\"");
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.9);
  expect_next(shell, {"pad", "\"up\""});
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0);
  std::this_thread::sleep_for(100ms);

  // Nothing while the game runs.
  game_running = true;
  pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
  std::this_thread::sleep_for(100ms);
  pad.set_button(SDL_CONTROLLER_BUTTON_B, false);
  std::this_thread::sleep_for(100ms);
  const std::size_t before = shell.events().size();
  game_running = false;
  press_until_seen(shell, pad, SDL_CONTROLLER_BUTTON_Y, "\"y\"");
  if (shell.events().size() != before + 1) fail_child("an event was sent while the game ran");
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(RunPad, SendsGamepadActionsFromItsOwnThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qn
