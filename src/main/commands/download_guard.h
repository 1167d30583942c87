#pragma once
// Ownership of App's download_busy flag: only one install or launcher update at a time.
#include <atomic>

#include "platform/result.h"

namespace qn {

/// Proof that its holder owns the download flag; clears the flag when it ends, however its
/// holder ends. Movable, not copyable.
class DownloadGuard {
 public:
  DownloadGuard(DownloadGuard&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
  DownloadGuard& operator=(DownloadGuard&&) = delete;
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  ~DownloadGuard() {
    if (flag_ != nullptr) flag_->exchange(false);
  }

 private:
  friend Result<DownloadGuard> begin_download(std::atomic<bool>& download_busy);
  explicit DownloadGuard(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

/// Takes the download flag; "Another download is already running" when someone holds it (the
/// flag then stays theirs).
Result<DownloadGuard> begin_download(std::atomic<bool>& download_busy);

}  // namespace qn
