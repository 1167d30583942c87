#pragma once
// The data directory opened once per operation, so that everything inside it is reached relative
// to one descriptor and never through a link found there.
#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

/// The data directory as a descriptor to work relative to; when `create`, made first with its
/// missing parents (an existing folder is fine). A link at the data directory itself is
/// followed: that path is the user's own setting. Fails with the OS text.
Result<UniqueFd> open_data_dir(bool create);

}  // namespace qn
