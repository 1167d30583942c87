#pragma once
// Removal of a folder tree that another local user may be changing while it runs (a build can
// hold folders anyone may write to). Every step is taken relative to a descriptor that was
// reached by going down from the top; the removal never climbs through "..". It never works
// more than a few levels down: a folder found deeper is first moved up to the top of the tree
// (under a fresh name) and emptied from there. So it holds a handful of descriptors whatever the
// tree's depth, its work grows with the tree's entries alone, and each step costs a kernel that
// checks paths (Landlock walks up to the folder of its rule) a bounded amount.
#include <filesystem>
#include <string>

#include "platform/fs/os_result.h"

namespace qn {

/// Empties and removes the folder `name` in `parent` without following links, first giving the
/// owner read, write and search rights on every folder inside so that the build's own modes
/// cannot block it. ENOENT when there is nothing; any other error when something stayed
/// (EXDEV when a folder was replaced while it was emptied).
OsResult<void> remove_tree_at(int parent, const std::string& name);

/// `remove_tree_at` for a path: its parent folder is opened by the path.
OsResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace qn
