/*
 * Tests setup_app with a recording shell and a probe pad body in place of the real gamepad thread.
 * The probe copies the shell's calls when its thread begins, which shows the full-screen request
 * came first. It also records which flag it was handed. Each run sets or clears $SteamDeck, which
 * decides whether full screen is asked for.
 */
#include "main/setup_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace qn {
namespace {

// Records what the setup step asks of the shell.
class RecordingShell : public Shell {
 public:
  void emit_to_all(std::string_view, std::string) override {}
  void app_exit(int) override {}
  // Appends label plus ":on" or ":off" under the mutex, because the pad thread reads calls from
  // another thread.
  bool set_full_screen(std::string_view label, bool on) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::string(label) + (on ? ":on" : ":off"));
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

struct PadProbe {
  std::mutex mutex;
  std::condition_variable cv;
  int starts = 0;
  std::vector<std::string> calls_seen;  // the shell's calls when the pad thread began
  const std::atomic<bool>* flag = nullptr;
};
// A global, because PadBody is a plain function pointer and cannot capture the probe.
PadProbe* g_probe = nullptr;

// Copies the shell's calls under the shell's lock, then publishes under the probe's lock, so the
// two locks are never held together.
void probe_pad(Shell& shell, const std::atomic<bool>& game_running) {
  auto& recording = static_cast<RecordingShell&>(shell);
  std::vector<std::string> seen;
  {
    std::lock_guard lock(recording.mutex);
    seen = recording.calls;
  }
  std::lock_guard lock(g_probe->mutex);
  g_probe->starts++;
  g_probe->calls_seen = seen;
  g_probe->flag = &game_running;
  g_probe->cv.notify_all();
}

App make_app() {
  auto client = HttpClient::create(HttpClientSettings{"test", 15});
  EXPECT_TRUE(client);
  return App(std::move(*client), false);
}

void run_setup(const char* steam_deck, std::vector<std::string> expected_calls) {
  if (steam_deck) {
    ::setenv("SteamDeck", steam_deck, 1);
  } else {
    ::unsetenv("SteamDeck");
  }
  PadProbe probe;
  g_probe = &probe;
  RecordingShell shell;
  App app = make_app();
  // setup_app returns right after detaching, so the test waits up to five seconds for the probe to
  // report.
  setup_app(shell, app, probe_pad);
  std::unique_lock lock(probe.mutex);
  ASSERT_TRUE(probe.cv.wait_for(lock, std::chrono::seconds(5), [&] { return probe.starts > 0; }));
  EXPECT_EQ(probe.starts, 1);
  EXPECT_EQ(probe.calls_seen, expected_calls);  // the full-screen step came first
  // The pad thread must see the App's own flag, not a copy of it.
  EXPECT_EQ(probe.flag, &app.game_running);
  EXPECT_EQ(shell.calls, expected_calls);
  g_probe = nullptr;
  ::unsetenv("SteamDeck");
}

TEST(SetupApp, SteamDeckGoesFullScreenBeforeThePadThreadStarts) { run_setup("1", {"main:on"}); }

TEST(SetupApp, ElsewhereTheWindowKeepsItsSizeAndThePadThreadStillStarts) {
  // This machine has no Steam Deck board files.
  run_setup(nullptr, {});
  // "0" is not exactly "1", so it too leaves the decision to the board files.
  run_setup("0", {});
}

}  // namespace
}  // namespace qn
