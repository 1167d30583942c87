#include "platform/confine/landlock.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

// Rights and fields newer than the system's header may know; their values are the kernel's ABI.
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;

// The ruleset attribute as ABI 4 and later read it; older kernels take its first field only.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
};

// Every right that changes the file system (ABI 1 and 2), and truncation from ABI 3.
constexpr std::uint64_t kChanges = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                   LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                   LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM |
                                   LANDLOCK_ACCESS_FS_REFER;
// What the folder grants: folders, files and links; never devices, sockets or pipes.
constexpr std::uint64_t kGranted = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                   LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SYM |
                                   LANDLOCK_ACCESS_FS_REFER;

long create_ruleset(const void* attr, std::size_t size, std::uint32_t flags) {
  return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

}  // namespace

int landlock_abi() {
  const long abi = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

Result<Confinement> confine_writes_beneath(int folder) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(last_os_error_text());
  const int abi = landlock_abi();
  if (abi < 2) return Confinement::none;

  RulesetAttr attr;
  attr.handled_access_fs = kChanges | (abi >= 3 ? kTruncate : 0);
  attr.handled_access_net = abi >= 4 ? (kNetBindTcp | kNetConnectTcp) : 0;
  const std::size_t size = abi >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
  const long made = create_ruleset(&attr, size, 0);
  if (made < 0) return fail(last_os_error_text());
  const UniqueFd ruleset(static_cast<int>(made));

  landlock_path_beneath_attr beneath{};
  beneath.allowed_access = kGranted | (abi >= 3 ? kTruncate : 0);
  beneath.parent_fd = folder;
  if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) {
    return fail(last_os_error_text());
  }
  // No rule for the network: with its rights handled, every TCP bind and connect is refused.
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return fail(last_os_error_text());
  return Confinement::kernel;
}

}  // namespace qn
