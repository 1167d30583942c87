#pragma once
// One cycle of the gamepad thread: wait for input, take every queued event, poll the held
// directions once, and send the collected actions as `pad` events unless the game runs.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pad/pad_devices.h"
#include "pad/pad_repeat.h"
#include "platform/result.h"
#include "platform/shell/shell.h"

namespace qn::pad {

/// The gamepad thread's loop state with the devices, clock and shell that it uses.
class PadLoop {
 public:
  /// The references must outlive the loop.
  PadLoop(PadDevices& devices, PadClock now, Shell& shell, const std::atomic<bool>& game_running);

  /// Runs one cycle; it blocks at most about `pad_wait_timeout` when no event arrives.
  void run_cycle();

 private:
  PadDevices& devices_;
  PadClock now_;
  Shell& shell_;
  const std::atomic<bool>& game_running_;
  PadRepeat repeat_;
  std::vector<std::string_view> pending_;
  std::vector<PadReading> readings_;
};

/// Opens the gamepad library, or gives its error text.
using PadOpener = std::function<Result<std::unique_ptr<PadDevices>>()>;

/// The thread body over any gamepad library: runs cycles with the monotonic clock for the life
/// of the process. When `open` fails it writes "no gamepad support: {}" on standard error and
/// returns.
void run_pad_loop(Shell& shell, const std::atomic<bool>& game_running, const PadOpener& open);

}  // namespace qn::pad
