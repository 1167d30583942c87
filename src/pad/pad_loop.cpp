/*
 * Runs the gamepad thread. Each cycle drains the device queue through PadRepeat, then reads every
 * gamepad and polls once, so event actions come before the poll's action. The actions go out as
 * pad events unless the game flag is set. run_pad_loop opens the devices and cycles forever.
 */
#include "pad/pad_loop.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace qn::pad {

PadLoop::PadLoop(PadDevices& devices, PadClock now, Shell& shell,
                 const std::atomic<bool>& game_running)
    : devices_(devices), now_(std::move(now)), shell_(shell), game_running_(game_running) {}

void PadLoop::run_cycle() {
  pending_.clear();

  std::optional<PadEvent> event = devices_.next_event(true, pad_wait_timeout);
  while (event) {
    repeat_.take_event(*event, now_, pending_);
    event = devices_.next_event(false, std::chrono::milliseconds{0});
  }

  // Read after the drain, so the poll sees every event taken this cycle.
  const PadTime now = now_();
  devices_.read_pads(readings_);
  repeat_.poll(readings_, now, pending_);

  // The hold state has already advanced by here, so a direction held while the game runs keeps its
  // schedule.
  if (pending_.empty()) return;
  // Only whether this cycle's actions are sent depends on the flag; no ordering is needed.
  if (game_running_.load(std::memory_order_relaxed)) return;
  for (std::string_view action : pending_) shell_.emit_to_all("pad", pad_payload(action));
}

void run_pad_loop(Shell& shell, const std::atomic<bool>& game_running, const PadOpener& open) {
  Result<std::unique_ptr<PadDevices>> devices = open();
  if (!devices) {
    const std::string line = "no gamepad support: " + devices.error() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  PadLoop loop(**devices, [] { return std::chrono::steady_clock::now(); }, shell, game_running);
  for (;;) loop.run_cycle();
}

}  // namespace qn::pad
