/*
 * Decides gamepad actions apart from any device or clock. poll_direction picks one direction from
 * the readings, and PadRepeat keeps the held name and its next due time. Events go through
 * take_event before poll in a cycle, so a direction press is already held when its own poll finds
 * it, and that poll adds no second action.
 */
#include "pad/pad_repeat.h"

#include <cmath>

namespace qn::pad {
namespace {

/// The part of a stick position that points towards a direction.
float own_component(StickComponent component, const PadReading& pad) {
  switch (component) {
    case StickComponent::y:
      return pad.y;
    case StickComponent::minus_y:
      return -pad.y;
    case StickComponent::minus_x:
      return -pad.x;
    case StickComponent::x:
      return pad.x;
  }
  return 0.0f;
}

const DirectionRow* row_for_action(std::string_view action) {
  for (const DirectionRow& row : direction_actions) {
    if (row.action == action) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> poll_direction(std::span<const PadReading> pads,
                                               std::optional<std::string_view> prev) {
  const DirectionRow* prev_row = prev ? row_for_action(*prev) : nullptr;
  std::optional<std::string_view> candidate;
  float best = 0.0f;
  for (const PadReading& pad : pads) {
    for (std::size_t i = 0; i < direction_actions.size(); ++i) {
      // A held D-pad button ends the search, beating even a stronger stick on a later gamepad.
      if (pad.dpad_held[i]) return direction_actions[i].action;
    }
    // A component that is not a number fails this test.
    if (prev_row && own_component(prev_row->component, pad) >= stick_hold_threshold) {
      return prev_row->action;
    }
    // Comparisons with a value that is not a number are false: such a stick reads as vertical,
    // and fmax takes the other magnitude as its deflection.
    const float ax = std::fabs(pad.x);
    const float ay = std::fabs(pad.y);
    std::string_view direction;
    // Equal magnitudes go vertical: (0.6, 0.6) reads up.
    if (ax > ay) {
      direction = pad.x > 0.0f ? "right" : "left";
    } else {
      direction = pad.y > 0.0f ? "up" : "down";
    }
    const float m = std::fmax(ax, ay);
    // Strict > keeps the earlier gamepad on equal deflection.
    if (m >= stick_press_threshold && (!candidate || m > best)) {
      candidate = direction;
      best = m;
    }
  }
  return candidate;
}

void PadRepeat::take_event(const PadEvent& event, const PadClock& now,
                           std::vector<std::string_view>& pending) {
  if (event.kind != PadEventKind::button_press) return;
  if (const DirectionRow* row = direction_row(event.button)) {
    pending.push_back(row->action);
    held_action_ = row->action;
    next_repeat_ = now() + first_repeat_delay;
  } else if (auto action = button_action(event.button)) {
    pending.push_back(*action);
  }
}

void PadRepeat::poll(std::span<const PadReading> pads, PadTime now,
                     std::vector<std::string_view>& pending) {
  const std::optional<std::string_view> candidate = poll_direction(pads, held());
  if (!candidate) {
    next_repeat_.reset();
  } else if (next_repeat_ && *candidate == held_action_) {
    if (now >= *next_repeat_) {
      pending.push_back(*candidate);
      // Counts from this poll: a repeat due at 540 but polled at 700 puts the next one at 840.
      next_repeat_ = now + repeat_interval;
    }
  } else {
    // A new or changed direction acts at once and restarts the 400 ms delay.
    pending.push_back(*candidate);
    held_action_ = *candidate;
    next_repeat_ = now + first_repeat_delay;
  }
}

std::optional<std::string_view> PadRepeat::held() const {
  // held_action_ outlives a hold; only next_repeat_ says whether one is active.
  if (!next_repeat_) return std::nullopt;
  return held_action_;
}

}  // namespace qn::pad
