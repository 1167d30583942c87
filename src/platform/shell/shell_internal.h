#pragma once
// The GTK side of the web shell, shared by its source files. Everything here runs on the main
// thread unless a comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/web_shell.h"

namespace qn {

/// A request to change full screen whose answer waits for the window manager.
struct PendingFullscreen {
  bool want = false;
  Answer answer;
  guint timeout = 0;
};

/// One window with its view.
struct ShellWindow {
  WebShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content_manager = nullptr;  // a reference of our own
  GdkWindowState state = static_cast<GdkWindowState>(0);
  int width = 0;
  int height = 0;
  std::vector<std::unique_ptr<PendingFullscreen>> pending_fullscreen;
};

struct WebShell::Impl {
  WebShell* owner = nullptr;
  std::optional<ShellContext> context;
  Dispatcher dispatcher;
  SetupStep setup;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  bool automation = false;
  bool in_loop = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::thread::id main_thread;
  std::mutex labels_mutex;  // guards `labels`, which other threads read
  std::vector<std::string> labels;

  /// Runs `task` on the main thread: at once when called there, else queued. Any thread.
  void run_on_main(std::function<void()> task);
  /// Ends the event loop with `code` (or makes it end at once when it has not started).
  void quit(int code);

  ShellWindow* find_window(std::string_view label);
  /// Creates a window and its view from `settings` and loads its entry page.
  ShellWindow* open_window(const WindowSettings& settings);
  void window_destroyed(ShellWindow* window);
  void apply_full_screen(ShellWindow& window, bool on);

  /// Hands one call of a page to a shell operation or to the dispatcher; answers it exactly once.
  void handle_call(ShellWindow& window, const std::string& name, const std::string& args_json, Answer answer);
  /// Runs one of the shell's own operations, already granted.
  void run_operation(ShellWindow& window, const std::string& operation, const std::string& args_json, Answer answer);
  /// Sends an event to the page of one window.
  void deliver(ShellWindow& window, std::string_view event, const std::string& payload_json);
  /// Sends the window's resize notification to its page.
  void notify_resized(ShellWindow& window);
};

/// Registers the page scheme on `context`, answering from `impl`'s asset table.
void register_page_scheme(WebShell::Impl& impl, WebKitWebContext* context);

/// Connects the view's message channel: page calls arrive at `window`'s shell.
void connect_bridge_channel(ShellWindow& window, WebKitUserContentManager* manager);

/// Disconnects the window's message channel and drops its content manager.
void disconnect_bridge_channel(ShellWindow& window);

/// The answer envelope the bridge script reads: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string answer_envelope(const Result<std::string>& answer);

/// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace qn
