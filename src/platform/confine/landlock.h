#pragma once
// Kernel confinement of a process's writes with Landlock: after `confine_writes_beneath`, the
// process and everything it starts may create, write, truncate, rename, link and remove only
// beneath one folder, and may neither bind nor connect TCP sockets. Reading stays open.
#include "platform/result.h"

namespace qn {

/// How much the kernel enforces after `confine_writes_beneath`.
enum class Confinement {
  kernel,  // Landlock holds the writes (and the network, where the kernel knows network rules)
  none,    // this kernel has no usable Landlock: only the caller's own checks hold
};

/// The Landlock ABI version of the running kernel; 0 when it has none (ENOSYS, EOPNOTSUPP).
int landlock_abi();

/// Sets no-new-privileges, then restricts this process (all its threads must be started after
/// this call) to writes beneath the folder open on `folder` and to no TCP bind or connect.
/// `none` when the kernel lacks Landlock or has only its first version (which refuses every
/// rename between folders); fails with the system's text when Landlock is there but refuses.
Result<Confinement> confine_writes_beneath(int folder);

}  // namespace qn
