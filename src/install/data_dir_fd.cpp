/*
 * Opens the data directory as a descriptor, first creating it and any missing parents when asked.
 */
#include "install/data_dir_fd.h"

#include "install/paths.h"
#include "platform/fs/file_io.h"

namespace qn {

Result<UniqueFd> open_data_dir(bool create) {
  const auto path = data_dir();
  if (create) {
    if (auto made = create_dir_tree(path); !made) return fail(made.error());
  }
  return open_folder(path);
}

}  // namespace qn
