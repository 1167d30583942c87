#pragma once
// The surroundings of a command test: a fresh data directory, an App, a recording shell, a
// runtime of its own, and calls through the real dispatcher.
//
// Usage:
//   CommandHarness h;                                  // QUOR_NELITH_HOME = a new folder
//   h.set_feed(server.url("/api/releases/latest"));
//   EXPECT_EQ(h.call("check"), Answer(fail("...")));
//   auto later = h.start("install");                   // answered later; h.wait(later)
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "main/app.h"
#include "platform/result.h"
#include "platform/runtime/runtime.h"
#include "support/recording_shell.h"
#include "support/test_values.h"

namespace qn::test {

/// A folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The outcome of one call.
struct CallOutcome {
  bool handled = true;           // false: the dispatcher did not know the name
  Result<std::string> result;    // the JSON answer or the message
  bool operator==(const CallOutcome&) const = default;
  /// True for a JSON answer.
  bool ok() const { return handled && result.has_value(); }
  /// The JSON answer, or the empty text.
  std::string json() const { return ok() ? *result : std::string(); }
  /// The message, or the empty text.
  std::string error() const { return handled && !result ? result.error() : std::string(); }
};

class CommandHarness {
 public:
  explicit CommandHarness(bool autoplay = false);
  ~CommandHarness();

  /// The data directory of this test.
  std::filesystem::path home() const { return home_.path() / "data"; }
  /// Points the release feed at `url`.
  void set_feed(const std::string& url);

  /// Hands the call to the dispatcher and returns at once; the future holds the outcome.
  std::shared_future<CallOutcome> start(const std::string& name, const std::string& args_json = "{}");
  /// Waits (at most 30 s, then the test fails) for a started call's outcome.
  CallOutcome wait(const std::shared_future<CallOutcome>& outcome);
  /// Calls a command and waits for its answer.
  CallOutcome call(const std::string& name, const std::string& args_json = "{}") {
    return wait(start(name, args_json));
  }

  App& app() { return *app_; }
  RecordingShell& shell() { return shell_; }

 private:
  TempFolder home_;
  std::unique_ptr<App> app_;
  RecordingShell shell_;
  Runtime runtime_;  // last: its threads end before the App and the shell go
};

/// The answer a test expects: a JSON value text, or a message.
inline CallOutcome answer(std::string json) { return {true, std::move(json)}; }
inline CallOutcome message(std::string text) { return {true, fail(std::move(text))}; }

/// Shows an outcome in a failure message.
void PrintTo(const CallOutcome& outcome, std::ostream* out);


/// Copies the test game program to `game/quor-nelith` in the data directory.
void install_test_game(const std::filesystem::path& home);

}  // namespace qn::test
