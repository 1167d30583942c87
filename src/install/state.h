#pragma once
// The installed-state file state.json.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// What state.json records about the installation.
struct State {
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_file;
};

/// Reads a State from the text of state.json by the strict reading rules; fails with the
/// reader's detail (load_state shows none).
Result<State> read_state(std::string_view text);

/// Reads state.json; a missing, unreadable or malformed file reads as nothing installed.
State load_state();

/// The exact text of state.json for `state` (four lines, no final line feed).
std::string state_text(const State& state);

/// Writes state.json through state.json.tmp and a rename; fails with the OS text.
Status save_state(const State& state);

}  // namespace qn
