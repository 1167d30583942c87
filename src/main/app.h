#pragma once
// The application state of window mode: built once at start-up, shared by every command and
// thread for the life of the process.
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/http/http_client.h"
#include "platform/shell/shell.h"
#include "release/manifest.h"

namespace qn {

struct App {
  App(HttpClient http_client, bool autoplay_flag) : client(std::move(http_client)), autoplay(autoplay_flag) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// The manifest of the last successful check; read or written only under `manifest_mutex`,
  /// which is held for one whole copy or replacement and never across a wait.
  std::optional<Manifest> cached_manifest;
  std::mutex manifest_mutex;

  /// The one HTTP client, shared by all commands.
  const HttpClient client;
  /// Set while an install (or launcher update) owns the download; see begin_download.
  std::atomic<bool> download_busy{false};
  /// Set while the game runs; changed only by play and the game watcher.
  std::atomic<bool> game_running{false};
  /// True when started with "--play".
  const bool autoplay;
};

}  // namespace qn
