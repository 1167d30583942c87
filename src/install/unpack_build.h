#pragma once
// Turning a verified build archive into the installed game: unpack into "game.new", check for
// the executable, then swap "game.new" into the place of "game".
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace qn {

/// The kinds of build archive, chosen by the ending of the archive's path.
enum class ArchiveKind { zip, tar_gz };

/// The kind for `archive`'s lower-cased path text: ".zip", ".tar.gz" or ".tgz"; nothing for any
/// other ending.
std::optional<ArchiveKind> archive_kind(const std::filesystem::path& archive);

/// Unpacks `archive` (never changed) into "game.new" in the data directory, checks that the
/// game's executable is at its top level, and swaps it into "game" (the previous build passing
/// through "game.old"). Blocks until done; fails with one message text, leaving "game" as it was.
Status unpack_build(const std::filesystem::path& archive);

}  // namespace qn
