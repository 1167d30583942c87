#include "pad/pad_actions.h"

namespace qn::pad {

const DirectionRow* direction_row(PadButton button) {
  for (const DirectionRow& row : direction_actions) {
    if (row.button == button) return &row;
  }
  return nullptr;
}

std::optional<std::string_view> button_action(PadButton button) {
  for (const ButtonRow& row : button_actions) {
    if (row.button == button) return row.action;
  }
  return std::nullopt;
}

std::string pad_payload(std::string_view action) {
  // Action names are plain lower-case ASCII, so no character needs escaping.
  std::string payload;
  payload.reserve(action.size() + 2);
  payload += '"';
  payload += action;
  payload += '"';
  return payload;
}

}  // namespace qn::pad
