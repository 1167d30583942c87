#pragma once
// What the gamepad thread sees of the connected gamepads: one queue of events and, per poll,
// a reading of each gamepad. The SDL device layer and the tests' fake devices implement it.
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "pad/pad_actions.h"

namespace qn::pad {

/// The kinds of gamepad events; only a button press leads to an action.
enum class PadEventKind { button_press, button_release, other };

/// One event taken from the library's queue.
struct PadEvent {
  PadEventKind kind = PadEventKind::other;
  PadButton button = PadButton::other;  // meaningful for the button kinds only
};

/// One gamepad as a poll sees it, as of the events taken so far.
struct PadReading {
  /// Whether each D-pad button is down, in the order of `direction_actions`.
  std::array<bool, direction_actions.size()> dpad_held{};
  /// Left stick, -1.0 to 1.0: X positive to the right, Y positive upwards; 0.0 when unmapped.
  float x = 0.0f;
  float y = 0.0f;
};

/// The gamepad library as the thread's cycle uses it.
class PadDevices {
 public:
  virtual ~PadDevices() = default;
  /// The next event of any gamepad: with `wait`, blocks up to `timeout` for one; without, gives
  /// a queued event at once. None when there is none.
  virtual std::optional<PadEvent> next_event(bool wait, std::chrono::milliseconds timeout) = 0;
  /// Replaces `out` with a reading of each connected gamepad in the library's stable order.
  virtual void read_pads(std::vector<PadReading>& out) = 0;
};

}  // namespace qn::pad
