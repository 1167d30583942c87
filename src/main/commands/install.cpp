/*
 * Runs install and update_launcher, both under the download guard. Install takes the cached
 * manifest and this platform's build, then takes the cross-process install lock. It downloads with
 * progress events, unpacks on a blocking worker and records the new state, and any failing step
 * returns its message.
 */
#include "main/commands/install.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "install/clear_downloads.h"
#include "install/download.h"
#include "install/install_lock.h"
#include "install/progress.h"
#include "install/state.h"
#include "install/unpack_build.h"
#include "main/commands/cached_manifest.h"
#include "main/commands/download_guard.h"
#include "platform/json/json_write.h"
#include "release/version.h"

namespace qn {

namespace {

// Every step of an install that needs the download flag; the caller's guard is released when
// this returns, before the answer goes out.
Result<std::string> install_holding(const CommandContext& context) {
  App& app = context.app;
  if (app.game_running.load(std::memory_order_relaxed)) return fail("Close the game before updating it");
  const Result<Manifest> manifest = latest_manifest(app);
  if (!manifest) return fail(manifest.error());
  const Artifact* build = platform_build(*manifest);
  if (build == nullptr) return fail("There's no build for this platform yet");
  const Artifact artifact = *build;
  // One install per data directory, across processes; held by the unpack too, which runs to its
  // end even when this task is dropped.
  Result<InstallLock> taken = take_install_lock();
  if (!taken) return fail(taken.error());
  // Shared with the unpack lambda by capture, so the lock is freed only after both this frame and
  // the task drop their copies.
  auto lock = std::make_shared<InstallLock>(std::move(*taken));

  Shell& shell = context.shell;
  const Result<std::filesystem::path> archive =
      download_artifact(app.client, artifact, [&shell](const Progress& progress) { emit_progress(shell, progress); });
  if (!archive) return fail(archive.error());

  // Announces the extract phase before the unpack starts, with both counters at 0.
  emit_progress(shell, Progress{ProgressPhase::extract, 0, 0});
  auto unpack = context.runtime.spawn_blocking_task([path = *archive, lock] { return unpack_build(path); });
  // There are two layers: the outer result fails when the task itself fails, and the inner Status
  // when unpacking fails.
  const Result<Status> unpacked = await_task(unpack);
  if (!unpacked) return fail(unpacked.error());
  if (!*unpacked) return fail(unpacked->error());

  // State is saved only after a successful unpack, so a failed install leaves the previous
  // recorded version.
  if (Status saved = save_state(State{manifest->version, artifact.file}); !saved) return fail(saved.error());
  clear_downloads();
  return json_quote(manifest->version);
}

}  // namespace

Result<std::string> install_command(const CommandContext& context, const CommandArgs&) {
  Result<DownloadGuard> guard = begin_download(context.app.download_busy);
  if (!guard) return fail(guard.error());
  // The guard lives in this frame and is destroyed after install_holding returns, so the flag
  // stays set through every step.
  return install_holding(context);
}

Result<std::string> update_launcher_command(const CommandContext& context, const CommandArgs&) {
  Result<DownloadGuard> guard = begin_download(context.app.download_busy);
  if (!guard) return fail(guard.error());
  const Result<Manifest> manifest = latest_manifest(context.app);
  if (!manifest) return fail(manifest.error());
  if (!manifest->launcher) return fail("No launcher in this release");
  return fail("package");
}

}  // namespace qn
