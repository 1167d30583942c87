/*
 * Opens the data directory, creating it when missing, then creates or opens the lock file relative
 * to that descriptor and takes a non-blocking exclusive flock, handing the descriptor to
 * InstallLock so the lock lasts exactly as long as it stays open.
 */
#include "install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "install/data_dir_fd.h"
#include "install/paths.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {

Result<InstallLock> take_install_lock() {
  const auto data_path = data_dir();
  auto data = open_data_dir(true);
  if (!data) return fail("Couldn't create " + utf8_lossy(data_path.native()) + ": " + data.error());
  const auto path = path_join(data_path, kInstallLockName);
  // Never through a link found in the data directory.
  UniqueFd fd(::openat(data->get(), kInstallLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fail("Couldn't create " + utf8_lossy(path.native()) + ": " + last_os_error_text());
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // EWOULDBLOCK means another open descriptor holds the lock; EINTR was already retried above.
    if (errno == EWOULDBLOCK) return fail("Another download is already running");
    return fail("Couldn't lock " + utf8_lossy(path.native()) + ": " + last_os_error_text());
  }
  return InstallLock(std::move(fd));
}

}  // namespace qn
