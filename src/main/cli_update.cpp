/*
 * Runs a command-line install or update. It skips the work when the game executable exists and the
 * installed version is not older than the manifest's. Otherwise it picks this platform's build,
 * takes the install lock, downloads, unpacks, saves the new state and clears the downloads. Each
 * failure prints one error line and returns 1.
 */
#include "main/cli_update.h"

#include "install/clear_downloads.h"
#include "install/download.h"
#include "install/install_lock.h"
#include "install/paths.h"
#include "install/unpack_build.h"
#include "main/console.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf8.h"
#include "release/version.h"

namespace qn {

void print_stage(std::string& last_stage, const Progress& progress) {
  const std::string phase(progress_phase_name(progress.phase));
  // Progress reports repeat within a phase; printing only on a change gives one line per phase.
  if (phase == last_stage) return;
  print_stdout(phase + " ...");
  last_stage = phase;
}

int run_cli_update(const HttpClient& client, const State& state, const Manifest& manifest) {
  if (path_exists(game_exe()) && state.installed_version && !is_newer(manifest.version, *state.installed_version)) {
    print_stdout("up to date");
    return 0;
  }
  const Artifact* build = platform_build(manifest);
  if (build == nullptr) {
    print_stderr("error: no build for " + std::string(kPlatformKey));
    return 1;
  }
  const Artifact artifact = *build;
  const Result<InstallLock> lock = take_install_lock();  // one install per data directory
  if (!lock) {
    print_stderr("error: " + lock.error());
    return 1;
  }
  std::string last_stage;
  auto archive = download_artifact(client, artifact, [&](const Progress& p) { print_stage(last_stage, p); });
  if (!archive) {
    print_stderr("error: " + archive.error());
    return 1;
  }
  if (auto unpacked = unpack_build(*archive); !unpacked) {
    print_stderr("error: " + unpacked.error());
    return 1;
  }
  // The state is saved only after a successful unpack, so a failed unpack leaves the previous
  // version recorded.
  if (auto saved = save_state(State{manifest.version, artifact.file}); !saved) {
    print_stderr("error: " + saved.error());
    return 1;
  }
  clear_downloads();
  print_stdout("installed " + manifest.version + " to " + utf8_lossy(game_dir().native()));
  return 0;
}

}  // namespace qn
