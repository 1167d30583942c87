#pragma once
// Putting an unpacked and checked "game.new" in the place of "game", by two renames in the data
// directory: "game" becomes "game.old", "game.new" becomes "game". It runs in the launcher itself,
// after the unpack's child has ended, so that no bound of that child can land between the two.
#include "platform/result.h"

namespace qn {

/// Swaps "game.new" into "game" in the data directory open on `data` ("game.old" must be free).
/// On failure "game" is as it was (the previous build moved back once when the second rename
/// failed) and "game.new" stays: "Couldn't replace the old build (is the game still running?): …"
/// or "Couldn't move the new build into place: …" with the system's text.
Status swap_in_new_build(int data);

}  // namespace qn
