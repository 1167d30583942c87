#pragma once
// Kernels unlike this machine's, made from it: a seccomp filter makes a system call answer as an
// older or differently built kernel would, for the calling process and everything it starts.
//
// Usage (a forked child, or the qn_kernel_shape wrapper in front of a command):
//   if (const std::string failed = take_kernel_shape(KernelShape::no_landlock); !failed.empty()) return failed;
//   run_launcher("--update", home, feed, {}, kernel_shape_wrapper(KernelShape::no_landlock));
#include <string>
#include <string_view>
#include <vector>

namespace qn::test {

enum class KernelShape {
  as_is,         // this machine's kernel
  no_openat2,    // openat2 answers EPERM, as some container runtimes make it
  no_landlock,   // the Landlock calls answer ENOSYS, as on a kernel without them
  landlock_off,  // they answer EOPNOTSUPP, as where Landlock is built but not enabled
};

/// Every shape, for tables.
inline constexpr KernelShape kKernelShapes[] = {KernelShape::as_is, KernelShape::no_openat2, KernelShape::no_landlock,
                                               KernelShape::landlock_off};

/// Its name: "as-is", "no-openat2", "no-landlock", "landlock-off".
std::string_view kernel_shape_name(KernelShape shape);

/// Its name as a test's name may hold it: "asis", "noopenat2", "nolandlock", "landlockoff".
std::string kernel_shape_test_name(KernelShape shape);

/// Gives the calling process (and all it starts later) `shape`; "" when done and checked, else
/// why not. Irreversible: call it in a child.
std::string take_kernel_shape(KernelShape shape);

/// The AUDIT_ARCH_* value seccomp sees for this machine's system calls; 0 where none is known.
unsigned seccomp_audit_arch();

/// The command prefix for run_launcher's `wrapper` that runs the rest under `shape` (empty for
/// as_is).
std::vector<std::string> kernel_shape_wrapper(KernelShape shape);

}  // namespace qn::test
