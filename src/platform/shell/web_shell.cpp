/*
 * Drives the GTK and WebKit side of the shell. run() stores the context, initialises GTK, creates
 * the web context with the page scheme, opens every configured window, queues the setup step and
 * then enters gtk_main. Each ShellWindow record is owned by Impl::windows, and its raw pointer is
 * the data of its GTK signal handlers; window_destroyed disconnects those handlers before the
 * record is freed. Calls from other threads go through run_on_main, and the mutex-guarded copy of
 * the labels lets set_full_screen answer without waiting for the main thread. Closing the last
 * window ends the loop.
 */
#include "platform/shell/web_shell.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/json/json_write.h"
#include "platform/shell/shell_internal.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

// Only the exact value "1" counts; "true" or "yes" do not.
bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Whether compositing would run on a software rasteriser: GL forced to software, or no GPU render
// node. There every change on screen costs the compositor tens of times what painting without
// it costs (a slowly drifting backdrop took a core), so the view paints without compositing.
// WEBKIT_FORCE_COMPOSITING_MODE, the engine's own switch, keeps compositing on.
bool software_compositing() {
  // The variable's presence alone keeps compositing on, whatever its value, even an empty one.
  if (std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr) return false;
  const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Any non-empty value other than "0" or "false" forces software, for example "1" or "yes".
  if (soft != nullptr && *soft != '\0' && std::strcmp(soft, "0") != 0 && std::strcmp(soft, "false") != 0) return true;
  std::error_code error;
  // If /dev/dri cannot be read, the loop ends at once and the function reports software
  // compositing.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // The pixel bytes must be exactly width × height × 4; for example, 16×16 needs 1,024 bytes. A
  // zero width is rejected.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return nullptr;
  // The pixbuf reads icon.rgba in place without copying it, so those bytes must live as long as
  // the pixbuf. The default icon sits in the shell's context for the whole process.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // The old full-screen bit is read before the state is overwritten; the resize check below
  // compares it with the new one.
  const bool was_full = w->state & GDK_WINDOW_STATE_FULLSCREEN;
  w->state = event->new_window_state;
  const bool is_full = w->state & GDK_WINDOW_STATE_FULLSCREEN;
  // A full-screen request is answered once the window manager has done it.
  auto& pending = w->pending_fullscreen;
  for (auto it = pending.begin(); it != pending.end();) {
    // Every pending request whose wanted state now holds is answered with JSON null and erased.
    // Its timeout source is removed first, so that it cannot fire for a request that is already
    // answered.
    if ((*it)->want == is_full) {
      if ((*it)->timeout) g_source_remove((*it)->timeout);
      (*it)->answer(std::string("null"));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  // Pages hear of a full-screen change or of a change to the maximised or iconified bits; other
  // state changes, such as focus, send nothing.
  if (was_full != is_full || (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))) {
    w->shell->notify_resized(*w);
  }
  return FALSE;
}

// Configure events also arrive for moves; only a change of size notifies the page.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (event->width != w->width || event->height != w->height) {
    w->width = event->width;
    w->height = event->height;
    w->shell->notify_resized(*w);
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->window_destroyed(w);
}

// The standard menu's keyboard commands, for desktops without a global menu bar: Ctrl+Q quits
// the application, Ctrl+W closes the window, Ctrl+M minimises it.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // Masking drops bits such as Num Lock, and the equality then demands Control alone, so
  // Ctrl+Shift+Q is ignored.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK) return FALSE;
  // Lowering the key value lets the shortcuts work with Caps Lock on.
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_q:
      w->shell->quit(0);
      return TRUE;
    case GDK_KEY_w:
      // This closes the window as its close button would; the resulting destroy signal reaches
      // window_destroyed.
      gtk_window_close(GTK_WINDOW(widget));
      return TRUE;
    case GDK_KEY_m:
      gtk_window_iconify(GTK_WINDOW(widget));
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decision types, such as responses, keep the engine's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string own = std::string(kPageScheme) + "://localhost/";
  // The page never leaves its own origin and never opens windows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !std::string_view(uri).starts_with(own)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // a launcher, not a browser: no Back, Reload or Inspect
}

// The view asks to be closed (a script's window.close(), or an automation session that ends): the
// window closes with it, as through its close button.
void on_view_close(WebKitWebView*, gpointer data) {
  gtk_window_close(GTK_WINDOW(static_cast<ShellWindow*>(data)->window));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Only a crash reloads the view; any other termination reason leaves it as it is.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<WebShell::Impl*>(data);
  // An automation session always drives the first window that was opened; with no windows left it
  // gets null.
  ShellWindow* main = impl->windows.empty() ? nullptr : impl->windows.front().get();
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<WebShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The string_view is copied into a std::string to gain the terminating null that the C call
  // needs.
  webkit_application_info_set_name(info, std::string(impl->context->config.identity.package_name).c_str());
  const ShellVersion& v = impl->context->version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

}  // namespace

WebShell::WebShell() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  // The main thread is first taken from the constructing thread; run() records it again.
  impl_->main_thread = std::this_thread::get_id();
}

WebShell::~WebShell() = default;

void WebShell::Impl::run_on_main(std::function<void()> task) {
  // On the main thread the task runs synchronously, before run_on_main returns.
  if (std::this_thread::get_id() == main_thread) {
    task();
    return;
  }
  // The heap copy is freed by the source's destroy callback, after its single run or when the
  // source is destroyed without running.
  auto* heap = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // G_PRIORITY_DEFAULT ranks above the default idle priority, so queued tasks come ahead of
  // ordinary idle work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void WebShell::Impl::quit(int code) {
  // The first exit code wins; later calls change nothing.
  if (exit_requested) return;
  exit_requested = true;
  exit_code = code;
  // Before the loop has started, the flag alone makes run() skip gtk_main.
  if (in_loop) gtk_main_quit();
}

ShellWindow* WebShell::Impl::find_window(std::string_view label) {
  for (auto& w : windows) {
    // With two windows of the same label, the first one opened is found.
    if (w->label == label) return w.get();
  }
  return nullptr;
}

ShellWindow* WebShell::Impl::open_window(const WindowSettings& settings) {
  auto holder = std::make_unique<ShellWindow>();
  ShellWindow* w = holder.get();
  w->shell = this;
  w->label = std::string(settings.label);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (std::string_view script : context->bridge_scripts) {
    // The bridge script is a function of the window's label.
    std::string source(script);
    // Each bridge script must be a function expression: its text is followed by a call with the
    // quoted label. For a window labelled main, the script ends in ("main");.
    source += "(" + json_quote(w->label) + ");\n";
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  connect_bridge_channel(*w, manager);

  WebKitSettings* view_settings = webkit_settings_new_with_settings(
      "enable-javascript", settings.javascript_enabled ? TRUE : FALSE, "enable-developer-extras", FALSE,
      "enable-page-cache", FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-smooth-scrolling", FALSE,
      nullptr);
  // The check runs again for each window, rereading the environment and /dev/dri.
  if (software_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         manager, "settings", view_settings, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  g_object_unref(view_settings);
  // The reference from webkit_user_content_manager_new is released in disconnect_bridge_channel.
  w->content_manager = manager;  // keeps the reference taken at creation
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_width);
    hints.min_height = static_cast<int>(settings.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.maximized) gtk_window_maximize(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

  // The entry page is appended to the prefix that on_decide_policy allows; for example,
  // "index.html" becomes <scheme>://localhost/index.html.
  const std::string uri = std::string(kPageScheme) + "://localhost/" + std::string(settings.entry_page);
  webkit_web_view_load_uri(w->view, uri.c_str());
  // A hidden window still loads its page.
  if (settings.visible) gtk_widget_show_all(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));

  {
    // The lock is needed because set_full_screen reads `labels` from other threads.
    std::lock_guard lock(labels_mutex);
    labels.push_back(w->label);
  }
  // Moving the unique_ptr keeps `w` valid, since the record itself stays where it is.
  windows.push_back(std::move(holder));
  return w;
}

void WebShell::Impl::window_destroyed(ShellWindow* window) {
  // Nothing may reach this window's record once it is gone.
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->window, window);
  disconnect_bridge_channel(*window);
  for (auto& pending : window->pending_fullscreen) {
    if (pending->timeout) g_source_remove(pending->timeout);
    // A full-screen request still waiting is answered with null rather than left without an
    // answer.
    pending->answer(std::string("null"));
  }
  window->pending_fullscreen.clear();
  {
    std::lock_guard lock(labels_mutex);
    std::erase(labels, window->label);
  }
  // This frees the record, so `window` dangles from here on; the quit check below uses only the
  // Impl.
  std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
  // The application ends with its last window.
  if (windows.empty()) quit(0);
}

void WebShell::Impl::apply_full_screen(ShellWindow& window, bool on) {
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window.window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window.window));
  }
}

void WebShell::Impl::notify_resized(ShellWindow& window) {
  // The page gets device pixels; for example, a window of 800×600 at scale 2 is reported as
  // 1600×1200.
  const int scale = gtk_widget_get_scale_factor(window.window);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  deliver(window, "window:resized",
          "{\"width\":" + std::to_string(width * scale) + ",\"height\":" + std::to_string(height * scale) + "}");
}

void WebShell::Impl::deliver(ShellWindow& window, std::string_view event, const std::string& payload_json) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The text goes through utf8_lossy because g_variant_new_string takes only valid UTF-8.
  const std::string event_text = utf8_lossy(event), payload_text = utf8_lossy(payload_json);
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event_text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  // Event and payload arrive as arguments, never spliced into the script text, and the payload
  // stays a JSON string for the bridge to parse. Without the bridge object, nothing happens.
  static constexpr char kBody[] = "const bridge = window.__QN_BRIDGE__; if (bridge) bridge.__deliver(event, payload);";
  // No callback is given, so a failed delivery is simply lost.
  webkit_web_view_call_async_javascript_function(window.view, kBody, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

Result<int> WebShell::run(ShellContext context, Dispatcher dispatcher, SetupStep setup) {
  Impl& impl = *impl_;
  impl.main_thread = std::this_thread::get_id();
  impl.context.emplace(std::move(context));
  impl.dispatcher = std::move(dispatcher);
  impl.setup = std::move(setup);
  // Automation is on only when the test variable is exactly "1".
  impl.automation = env_is_one(kTestAutomationVariable);

  const ShellConfig& config = impl.context->config;
  g_set_prgname(std::string(config.identity.package_name).c_str());
  g_set_application_name(std::string(config.identity.product_name).c_str());
  // On failure, no web context or window has been created yet.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");

  if (GdkPixbuf* icon = icon_pixbuf(impl.context->default_window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // An automation run uses an ephemeral context, so its sessions keep no stored data.
  impl.web_context = impl.automation ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(impl, impl.web_context);
  if (impl.automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }

  // All configured windows exist before the setup step and the loop start.
  for (const WindowSettings& settings : config.windows) impl.open_window(settings);

  // The setup step runs once the loop is up.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        // The task is queued at high idle priority so that it runs before other idle work; the raw
        // Impl pointer lives as long as the WebShell.
        auto* impl = static_cast<Impl*>(data);
        if (impl->setup) impl->setup(*impl->owner);
        return G_SOURCE_REMOVE;
      },
      &impl, nullptr);

  // A quit requested before this point skips the loop, and the code already recorded is returned.
  if (!impl.exit_requested) {
    impl.in_loop = true;
    gtk_main();
    impl.in_loop = false;
  }
  return impl.exit_code;
}

void WebShell::emit_to_all(std::string_view event, std::string payload_json) {
  // Event and payload are copied into the task because the caller's string_view may be gone by the
  // time the task runs.
  impl_->run_on_main([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
    // The windows are the ones open when the task runs, not the ones open at the call.
    for (auto& w : impl->windows) impl->deliver(*w, event, payload);
  });
}

void WebShell::app_exit(int code) {
  impl_->run_on_main([impl = impl_.get(), code] { impl->quit(code); });
}

bool WebShell::set_full_screen(std::string_view label, bool on) {
  {
    std::lock_guard lock(impl_->labels_mutex);
    // True means only that the label was listed at this moment; the queued task looks the window
    // up again and does nothing if it has closed in the meantime.
    if (std::find(impl_->labels.begin(), impl_->labels.end(), label) == impl_->labels.end()) return false;
  }
  impl_->run_on_main([impl = impl_.get(), label = std::string(label), on] {
    if (ShellWindow* w = impl->find_window(label)) impl->apply_full_screen(*w, on);
  });
  return true;
}

}  // namespace qn
