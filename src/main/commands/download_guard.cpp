/*
 * Takes the download flag atomically: exchange(true) tests and sets it in one step, so only one
 * caller gets a guard.
 */
#include "main/commands/download_guard.h"

namespace qn {

Result<DownloadGuard> begin_download(std::atomic<bool>& download_busy) {
  if (download_busy.exchange(true)) return fail("Another download is already running");
  return DownloadGuard(download_busy);
}

}  // namespace qn
