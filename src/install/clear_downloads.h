#pragma once
// Emptying the downloads folder after a successful install.

namespace qn {

/// Deletes every plain file and link in "downloads" (part files included); sub-folders and
/// entries that cannot be read or deleted stay, and a "downloads" that is a link is not
/// emptied. Never fails, reports nothing.
void clear_downloads();

}  // namespace qn
