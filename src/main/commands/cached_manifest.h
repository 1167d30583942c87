#pragma once
// The release that the last successful check saw, kept in App for install and update_launcher.
#include "main/app.h"
#include "platform/result.h"
#include "release/manifest.h"

namespace qn {

/// Replaces the cached manifest with `manifest`; the lock is held for the exchange only.
void store_manifest(App& app, Manifest manifest);

/// A deep copy of the cached manifest, taken under its lock; "Check for updates first" while no
/// check has succeeded.
Result<Manifest> latest_manifest(App& app);

}  // namespace qn
