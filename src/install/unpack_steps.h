#pragma once
// The steps of an unpack that change the data directory, run by the confined child: every path
// is taken relative to the descriptor of the data directory.
#include <filesystem>

#include "install/unpack_build.h"
#include "platform/result.h"

namespace qn {

/// Removes a leftover "game.new" and creates it afresh; fails with the system's text (also when
/// a leftover cannot be emptied: nothing is ever unpacked over old contents).
Status prepare_staging(int data);

/// Removes "game.new" with everything in it; failures are ignored.
void remove_staging(int data);

/// Removes "game.old" with everything in it; failures are ignored.
void remove_previous(int data);

/// The archive's whole work: prepares "game.new", unpacks the `kind` archive readable at
/// `archive` into it and checks that its "quor-nelith" is a regular file inside the build (a
/// link that stays inside is followed). Fails with one message text, "game.new" removed.
Status unpack_and_check(int data, ArchiveKind kind, const std::filesystem::path& archive);

}  // namespace qn
