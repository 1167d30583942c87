#pragma once
// The unpack's confined child: the launcher's own executable started again in an internal role
// (not a user's switch), with the data directory and the archive as its only descriptors beside
// 0-2. It confines itself (writes only beneath the data directory, no network, bounded memory and
// processor time), runs the steps that change the data directory and reports their outcome on
// its standard output, a pipe to the parent.
//
// Every program that unpacks (the launcher, and test and benchmark programs that call
// unpack_build) starts with:
//   if (qn::is_unpack_child(argc, argv)) return qn::unpack_child_main(argc, argv);
#include <cstddef>
#include <string>

#include "install/write_pool.h"
#include "platform/result.h"

namespace qn {

/// The data memory the child may use; allocations beyond it fail. What the unpack holds whatever
/// its threads, 24 MiB (measured: 22 for a tar.gz whose writers lag behind with all 16 MiB of
/// queued data, 13 for the layout check of a 300,000-entry ZIP), and 2 MiB for each thread it may
/// start, the writers and the gzip stream's decoder (measured: 1.5 for a ZIP writer, that is its
/// 1 MiB stack and its reader's buffers and decoder; 1 for a tar.gz writer).
inline constexpr std::size_t kUnpackChildMemory = (24u << 20) + (kMaxWriteThreads + 1) * (2u << 20);

/// What the child is asked to do.
enum class ChildJob {
  prepare,     // remove a leftover "game.new", create it, remove it again
  unpack_zip,  // unpack a ZIP archive into "game.new" and check it
  unpack_tar,  // the same for a gzip-compressed tar archive
  clean,       // remove "game.new"
  clean_old,   // remove "game.old"
};

/// How a run of the child ended.
struct ChildOutcome {
  bool reported = false;  // the child reported `status` before it ended
  Status status;          // its result; when not reported, why it ended without one
};

/// Runs `job` in a confined child of this program over the data directory open on `data` (and,
/// for the unpack jobs, the archive open on `archive`) and waits for its end.
ChildOutcome run_unpack_child(ChildJob job, int data, int archive = -1);

/// Whether `argv` starts the child's role.
bool is_unpack_child(int argc, char** argv);

/// The child's whole life; the process's exit code. Refuses (code 2) unless started by
/// `run_unpack_child` with its descriptors in place.
int unpack_child_main(int argc, char** argv);

}  // namespace qn
