#pragma once
// A run of missing folders, made bottom up at the top of the build and moved into place whole.
//
// The kernel's check of each new folder (Landlock walks from its parent up to its rule's folder)
// costs the folder's depth, so making D folders one below the other from depth d costs about
// D*d + D*D/2 steps. Made here, each folder is created directly in the top under a fresh name,
// the run made so far is moved into it under its real name, and the whole run finally goes into
// the folder where it belongs with one rename that replaces nothing: every step works at most two
// levels below the top, and one at the run's place, so the run costs its length.
//
// While it is built, a folder of the run hangs under the top by fresh names a few bytes longer or
// shorter than its real ones, never more levels down than its place: nothing is checked there.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/os_result.h"
#include "platform/fs/unique_fd.h"

namespace qn {

/// How many missing folders one resolution makes as a run; fewer are made in place, one at a
/// time. A run pays a rename and an open more for each of its folders (about half as much again
/// as a folder made in place near the top), while a folder made in place pays its depth (at
/// 2,000 levels, several times what a folder of a run costs): the entries of a build seldom make
/// more than three folders at once, and an entry that makes three in place costs at most three
/// depths.
inline constexpr std::size_t kRunFolders = 4;

/// The fresh name a run's `n`-th folder is first tried under at the top (".making-n").
std::string run_name(std::uint64_t n);

/// Where a run is made and where it goes.
struct RunSite {
  int top = -1;     // the build's top folder: every folder of the run is made there
  int folder = -1;  // the folder the run goes into
};

/// Makes the folders `names` (the first goes into `site.folder`, each next one into the one
/// before it) with mkdirat's mode `mode`, bottom up at `site.top`, then moves them into place.
/// The fresh names are tried from `run_name(*next_name)` on, skipping names taken at the top and
/// the run's own first name; `*next_name` moves past every name tried. Gives descriptors (O_PATH)
/// of the deepest `keep` folders, the deepest last. EEXIST when something appeared at the run's
/// place meanwhile; on any failure nothing of the run is left.
OsResult<std::vector<UniqueFd>> make_folder_run(const RunSite& site, std::span<const std::string_view> names,
                                                mode_t mode, std::size_t keep, std::uint64_t* next_name);

}  // namespace qn
