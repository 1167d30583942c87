#pragma once
// The gamepad thread's decisions, free of any device or clock: which action a press gives,
// which direction a poll finds, and when a held direction repeats.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pad/pad_devices.h"

namespace qn::pad {

/// The monotonic time of the gamepad thread.
using PadTime = std::chrono::steady_clock::time_point;
/// Reads the monotonic clock.
using PadClock = std::function<PadTime()>;

/// The direction that one poll of the gamepads finds, or none: the first gamepad whose D-pad is
/// held (in the order of `direction_actions`) or whose left stick still holds `prev` decides;
/// otherwise the largest stick deflection of at least `stick_press_threshold`, earlier gamepads
/// winning ties.
std::optional<std::string_view> poll_direction(std::span<const PadReading> pads,
                                               std::optional<std::string_view> prev);

/// The held direction and its repeat schedule, which live across cycles.
class PadRepeat {
 public:
  /// Handles one event taken in a cycle: a press of a button with an action appends that action
  /// to `pending`; a direction press also becomes the held direction, reading `now` once, and
  /// its first repeat falls due `first_repeat_delay` later. Every other event is ignored.
  void take_event(const PadEvent& event, const PadClock& now,
                  std::vector<std::string_view>& pending);

  /// Polls `pads` at `now` and appends at most one action: a new or changed direction at once,
  /// the held one when its repeat is due; no direction ends the hold.
  void poll(std::span<const PadReading> pads, PadTime now, std::vector<std::string_view>& pending);

  /// The held direction, or none when no direction is held.
  std::optional<std::string_view> held() const;

 private:
  std::string_view held_action_;
  std::optional<PadTime> next_repeat_;
};

}  // namespace qn::pad
