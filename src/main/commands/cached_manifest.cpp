/*
 * Keeps App's cached manifest behind manifest_mutex: check stores each fetched release, while
 * install and update_launcher copy it out.
 */
#include "main/commands/cached_manifest.h"

#include <mutex>
#include <optional>
#include <utility>

namespace qn {

void store_manifest(App& app, Manifest manifest) {
  std::optional<Manifest> previous(std::move(manifest));
  {
    std::lock_guard lock(app.manifest_mutex);
    app.cached_manifest.swap(previous);
  }
  // The old manifest is freed here, outside the lock.
}

Result<Manifest> latest_manifest(App& app) {
  std::optional<Manifest> copy;
  {
    std::lock_guard lock(app.manifest_mutex);
    // Copying under the lock stops a concurrent store from swapping the manifest out mid-copy.
    copy = app.cached_manifest;
  }
  if (!copy) return fail("Check for updates first");
  return std::move(*copy);
}

}  // namespace qn
