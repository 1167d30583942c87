#pragma once
// The tar folders held back until all other entries are written, handed out deepest first
// (descending byte order of their paths). Memory stays bounded whatever their number: past a
// budget, sorted runs go to an unnamed temporary file and are merged when read back.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

class FolderList {
 public:
  /// Spills to an unnamed file made in the folder `scratch_folder` (a descriptor), past
  /// `budget` bytes of paths in memory.
  FolderList(int scratch_folder, std::size_t budget);
  ~FolderList();

  /// Keeps a folder (path relative to the destination, shorter than PATH_MAX). Fails with the
  /// system's text when the temporary file cannot be written.
  Status add(const std::string& path, mode_t mode);
  /// Calls `visit` for every folder kept, in descending byte order of the paths; the first
  /// failure ends it.
  Status visit_descending(const std::function<Status(const std::string& path, mode_t mode)>& visit);

 private:
  struct Folder {
    std::string path;
    mode_t mode;
  };
  Status spill();

  int scratch_folder_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::vector<Folder> memory_;
  UniqueFd file_;
  std::vector<std::pair<off_t, off_t>> runs_;  // [start, end) of each sorted run in the file
};

}  // namespace qn
