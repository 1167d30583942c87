#include "install/clear_downloads.h"

#include <dirent.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "install/data_dir_fd.h"
#include "install/paths.h"
#include "platform/fs/file_io.h"

namespace qn {

void clear_downloads() {
  // A "downloads" that is a link (or missing, or no folder) is left alone: only the data
  // directory's own folder is emptied, and each removal is made relative to it.
  auto data = open_data_dir(false);
  if (!data) return;
  auto folder = open_folder_at(data->get(), kDownloadsName);
  if (!folder) return;
  DIR* listing = ::fdopendir(folder->get());
  if (listing == nullptr) return;
  const int fd = folder->release();  // the listing owns it now
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // A folder cannot be deleted as a file, so it stays with its contents; a link goes itself.
  for (const auto& name : names) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(listing);
}

}  // namespace qn
