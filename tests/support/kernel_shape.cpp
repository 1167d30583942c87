/*
 * Makes the process look like a different kernel by installing a seccomp filter that fails chosen
 * system calls with fixed errors: no openat2, or no working Landlock. take_kernel_shape maps a
 * shape to its refused calls, builds and installs the filter, then probes the kernel with shows to
 * confirm the calls now fail as expected; as_is installs nothing. The filter stays on the process
 * and passes to whatever it starts, so callers run this in a forked child or through the
 * qn_kernel_shape wrapper, whose command prefix kernel_shape_wrapper builds.
 */
#include "kernel_shape.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace qn::test {
namespace {

struct Refusal {
  long call;
  int error;
};

// no_landlock and landlock_off refuse the same three Landlock calls and differ only in the errno
// they get back, ENOSYS or EOPNOTSUPP.
std::vector<Refusal> refusals(KernelShape shape) {
  switch (shape) {
    case KernelShape::as_is:
      return {};
    case KernelShape::no_openat2:
      return {{SYS_openat2, EPERM}};
    case KernelShape::no_landlock:
    case KernelShape::landlock_off: {
      const int error = shape == KernelShape::no_landlock ? ENOSYS : EOPNOTSUPP;
      return {{SYS_landlock_create_ruleset, error}, {SYS_landlock_add_rule, error}, {SYS_landlock_restrict_self, error}};
    }
  }
  return {};
}

// A filter that answers each refused call with its error and lets everything else through.
std::string install_filter(const std::vector<Refusal>& refused) {
  // A zero means no known audit arch, and the filter could not tell this machine's calls from
  // another architecture's, so nothing is installed.
  const unsigned arch = seccomp_audit_arch();
  if (arch == 0) return "no seccomp architecture known for this machine";
  // Calls made under any other architecture are let through untouched, because syscall numbers
  // only match for this one; after that check the call number is loaded for the comparisons.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Each refusal adds a pair: on a match fall through to its RET ERRNO, otherwise skip it; for
  // no_landlock the program has 4 + 3×2 + 1 = 11 instructions.
  for (const Refusal& r : refused) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(r.error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // no_new_privs must be set first so a process without privileges may install the filter; once
  // installed it cannot be removed.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return std::string("seccomp: ") + std::strerror(errno);
  return "";
}

// Whether the kernel now answers as the shape says.
bool shows(KernelShape shape) {
  // Probes with calls that change nothing: an openat2 of "." must fail with EPERM, and a Landlock
  // version query must fail with the shape's errno; any other answer means the filter did not take
  // effect.
  switch (shape) {
    case KernelShape::as_is:
      return true;
    case KernelShape::no_openat2: {
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH;
      return ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) < 0 && errno == EPERM;
    }
    case KernelShape::no_landlock:
    case KernelShape::landlock_off: {
      const int expected = shape == KernelShape::no_landlock ? ENOSYS : EOPNOTSUPP;
      return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 0 &&
             errno == expected;
    }
  }
  return false;
}

}  // namespace

// Only x86-64 and AArch64 are known; elsewhere install_filter refuses.
unsigned seccomp_audit_arch() {
#if defined(__x86_64__)
  return AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  return AUDIT_ARCH_AARCH64;
#else
  return 0;
#endif
}

std::string_view kernel_shape_name(KernelShape shape) {
  switch (shape) {
    case KernelShape::as_is:
      return "as-is";
    case KernelShape::no_openat2:
      return "no-openat2";
    case KernelShape::no_landlock:
      return "no-landlock";
    case KernelShape::landlock_off:
      return "landlock-off";
  }
  return "?";
}

// Hyphens removed, so "no-openat2" becomes "noopenat2".
std::string kernel_shape_test_name(KernelShape shape) {
  std::string name(kernel_shape_name(shape));
  std::erase(name, '-');
  return name;
}

std::string take_kernel_shape(KernelShape shape) {
  const auto refused = refusals(shape);
  if (refused.empty()) return "";
  if (std::string failed = install_filter(refused); !failed.empty()) return failed;
  // The filter is already installed when this check fails, so the process stays shaped even though
  // an error is returned.
  if (!shows(shape)) return "the kernel does not answer as " + std::string(kernel_shape_name(shape));
  return "";
}

// Empty for as_is so the command runs directly; otherwise the wrapper path from
// QN_KERNEL_SHAPE_PATH and the shape's name, which the wrapper matches against kernel_shape_name.
std::vector<std::string> kernel_shape_wrapper(KernelShape shape) {
  if (shape == KernelShape::as_is) return {};
  return {QN_KERNEL_SHAPE_PATH, std::string(kernel_shape_name(shape))};
}

}  // namespace qn::test
