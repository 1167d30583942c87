#pragma once
// Emptying the downloads folder after a successful install.

namespace qn {

/// Deletes every plain file and link in "downloads" (part files included); sub-folders and
/// entries that cannot be read or deleted stay. Never fails, reports nothing.
void clear_downloads();

}  // namespace qn
