#pragma once
// The narrow view of the window shell that the launcher's logic talks to.
// The real shell (GTK + WebKit) and the tests' recording fake both implement it.
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

class Shell {
 public:
  virtual ~Shell() = default;
  /// Sends an event with a JSON payload text to every page view; never waits, never fails
  /// loudly (an event that cannot be delivered is lost). Safe from any thread.
  virtual void emit_to_all(std::string_view event, std::string payload_json) = 0;
  /// Ends the application with the exit code. Safe from any thread.
  virtual void app_exit(int code) = 0;
  /// Makes the window with this label full screen (or not); false when there is no such window.
  virtual bool set_full_screen(std::string_view label, bool on) = 0;
};

/// The answer of one command call: a JSON value text that resolves the page's promise, or a
/// message text that rejects it. Given exactly once; callable from any thread.
using Answer = std::function<void(Result<std::string>)>;

/// One command call as the shell hands it to the launcher's dispatcher.
struct CommandCall {
  std::string name;       // as the page passed it to invoke
  std::string args_json;  // the arguments as one JSON text ("{}" when the page passed none)
  Answer answer;
};

/// The launcher's dispatcher: true when it handles the name (it then answers, now or later),
/// false when it does not know it (the shell then answers "Command {} not found").
using Dispatcher = std::function<bool(CommandCall&)>;

}  // namespace qn
