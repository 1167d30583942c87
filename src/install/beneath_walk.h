#pragma once
// Path resolution beneath a folder in user space, for kernels where openat2 cannot keep a path
// inside a folder: one component at a time, never through a link the kernel would follow by
// itself. Links inside are read and resolved here, from the folder that holds them, with the
// rules of openat2's RESOLVE_BENEATH: a ".." above the top or an absolute link is refused
// (EXDEV), more than 40 links in one resolution is a loop (ELOOP).
#include <string_view>

#include "platform/fs/os_result.h"
#include "platform/fs/unique_fd.h"

namespace qn {

/// Opens `path` beneath the folder `root` with `flags` (O_CLOEXEC added); a link at the last
/// component is followed unless `flags` holds O_NOFOLLOW. "" is the folder itself.
OsResult<UniqueFd> walk_beneath(int root, std::string_view path, int flags);

}  // namespace qn
