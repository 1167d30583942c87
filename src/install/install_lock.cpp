#include "install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {

Result<InstallLock> take_install_lock() {
  const auto data = data_dir();
  if (auto made = create_dir_tree(data.empty() ? std::filesystem::path(".") : data); !made) return fail(made.error());
  const auto path = path_join(data, "install.lock");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fail(last_os_error_text());
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return fail("Another download is already running");
    return fail(last_os_error_text());
  }
  return InstallLock(std::move(fd));
}

}  // namespace qn
