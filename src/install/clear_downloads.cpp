#include "install/clear_downloads.h"

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install/paths.h"

namespace qn {

void clear_downloads() {
  const auto folder = downloads_dir();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;  // missing, not a folder or not readable: nothing to do
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  // A folder cannot be deleted as a file, so it stays with its contents.
  for (const auto& name : names) ::unlink(path_join(folder, name).c_str());
}

}  // namespace qn
