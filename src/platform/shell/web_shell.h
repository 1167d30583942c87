#pragma once
// The real window shell: GTK 3 windows with a WebKitGTK view each, the page served from the
// asset table under the shell's own URL scheme, and the bridge between page and launcher.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_context.h"

namespace qn {

/// The step the shell runs once, on the main thread, after it has created the window "main".
using SetupStep = std::function<void(Shell&)>;

/// The URL scheme of the page's origin; the entry page is "quor://localhost/index.html".
inline constexpr std::string_view kPageScheme = "quor";

/// Test-only: when this environment variable is "1", the shell lets WebKitWebDriver take over
/// its view (automation allowed, view controlled by automation) and keeps no website data on
/// disk. Never set it outside tests.
inline constexpr const char* kTestAutomationVariable = "QUOR_NELITH_TEST_AUTOMATION";

class WebShell final : public Shell {
 public:
  WebShell();
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  /// Builds the application from `context`, opens its windows, runs `setup` once and then the
  /// event loop on the calling thread (the main thread) until the application ends. Returns the
  /// exit code; fails with a description when the application cannot be built (no display).
  Result<int> run(ShellContext context, Dispatcher dispatcher, SetupStep setup);

  void emit_to_all(std::string_view event, std::string payload_json) override;
  void app_exit(int code) override;
  bool set_full_screen(std::string_view label, bool on) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn
