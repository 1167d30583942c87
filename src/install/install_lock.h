#pragma once
// One install at a time per data directory, across processes: an exclusive lock on the file
// "install.lock" in the data directory, released by the kernel when its holder ends, so a killed
// install never leaves it taken.
#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

/// Proof that this process holds the data directory's install lock; released when it ends.
class InstallLock {
 public:
  InstallLock(InstallLock&&) noexcept = default;
  InstallLock& operator=(InstallLock&&) noexcept = default;

 private:
  friend Result<InstallLock> take_install_lock();
  explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

/// Takes the lock without waiting (creating the data directory and the lock file when missing,
/// never through a link): "Another download is already running" when another install holds it,
/// "Couldn't create {path}: {system text}" when the folder or the file cannot be made.
Result<InstallLock> take_install_lock();

}  // namespace qn
