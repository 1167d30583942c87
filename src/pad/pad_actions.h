#pragma once
// The gamepad's buttons by standard position, the action names they send and the timing and
// stick constants of the gamepad thread.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qn::pad {

/// A gamepad button by its standard position; every button without an action is `other`.
enum class PadButton {
  south,
  east,
  west,
  north,
  start,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  other,
};

/// Which left-stick component keeps a held direction held, with its sign.
enum class StickComponent { y, minus_y, minus_x, x };

/// One row of `direction_actions`.
struct DirectionRow {
  PadButton button;
  std::string_view mapping_key;  // the SDL game-controller mapping key of the D-pad button
  std::string_view action;
  StickComponent component;
};

/// One row of `button_actions`.
struct ButtonRow {
  PadButton button;
  std::string_view mapping_key;  // the SDL game-controller mapping key of the button
  std::string_view action;
};

/// The four directions; their order is the D-pad priority of a poll.
inline constexpr std::array<DirectionRow, 4> direction_actions{{
    {PadButton::dpad_up, "dpup", "up", StickComponent::y},
    {PadButton::dpad_down, "dpdown", "down", StickComponent::minus_y},
    {PadButton::dpad_left, "dpleft", "left", StickComponent::minus_x},
    {PadButton::dpad_right, "dpright", "right", StickComponent::x},
}};

/// The face buttons and Start, by standard position.
inline constexpr std::array<ButtonRow, 5> button_actions{{
    {PadButton::south, "a", "a"},
    {PadButton::east, "b", "b"},
    {PadButton::north, "y", "y"},
    {PadButton::west, "x", "x"},
    {PadButton::start, "start", "start"},
}};

/// The longest blocking wait for the next event in one cycle.
inline constexpr std::chrono::milliseconds pad_wait_timeout{30};
/// From a direction's first action to its first repeat.
inline constexpr std::chrono::milliseconds first_repeat_delay{400};
/// Between the later repeats of a held direction.
inline constexpr std::chrono::milliseconds repeat_interval{140};
/// The left-stick deflection at which a stick direction starts (equal counts).
inline constexpr float stick_press_threshold = 0.6f;
/// The own stick component at which a held direction stays held (equal counts).
inline constexpr float stick_hold_threshold = 0.3f;

/// The row of `direction_actions` for a D-pad button, or null for any other button.
const DirectionRow* direction_row(PadButton button);

/// The action of a face button or Start, or none for any other button.
std::optional<std::string_view> button_action(PadButton button);

/// The `pad` event's payload for an action: the name as a JSON string, e.g. "\"up\"".
std::string pad_payload(std::string_view action);

}  // namespace qn::pad
