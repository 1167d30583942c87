#pragma once
// Removal of a folder tree that another local user may be changing while it runs (a build can
// hold folders anyone may write to). Every step is taken relative to a descriptor that was
// reached by going down from the top; the removal never climbs through "..". Only a bounded
// number of descriptors stays open: a folder whose descriptor was given back is opened again
// from its nearest open ancestor by name, and each folder on that way must still be the one
// (device and inode) seen on the way down, or the removal stops and fails.
#include <filesystem>
#include <string>

#include "install/os_result.h"

namespace qn {

/// Empties and removes the folder `name` in `parent` without following links, first giving the
/// owner read, write and search rights on every folder inside so that the build's own modes
/// cannot block it. ENOENT when there is nothing; any other error when something stayed
/// (EXDEV when a folder on the way was replaced meanwhile).
OsResult<void> remove_tree_at(int parent, const std::string& name);

/// `remove_tree_at` for a path: its parent folder is opened by the path.
OsResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace qn
