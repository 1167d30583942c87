#pragma once

namespace qn {

/// Puts the previous build back when an install was cut off between its two renames (no `game`,
/// but a `game.old`), so the player keeps a playable game. Failures are ignored.
void recover_interrupted_swap();

}  // namespace qn
