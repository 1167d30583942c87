#pragma once
// The installed-state file state.json.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "release/feed.h"

namespace qn {

/// The most of state.json that is read: the feed's own cap, since every text stored there came
/// from a feed body; a larger file reads as nothing installed.
inline constexpr std::size_t kMaxStateBytes = kMaxFeedBodyBytes;

/// What state.json records about the installation.
struct State {
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_file;
};

/// Reads a State from the text of state.json by the strict reading rules; fails with the
/// reader's detail (load_state shows none).
Result<State> read_state(std::string_view text);

/// Reads state.json; a missing, unreadable, oversized, non-regular or malformed file reads as
/// nothing installed.
State load_state();

/// The exact text of state.json for `state` (four lines, no final line feed).
std::string state_text(const State& state);

/// Writes state.json through a freshly made state.json.tmp and a rename (a link at either name
/// is replaced, never written through); fails with the OS text.
Status save_state(const State& state);

}  // namespace qn
