// The shell's own operations that this shell offers to pages. A granted operation that it does
// not offer fails with "... is not available"; whether a page may call an operation at all is
// decided before, by the window's permission set.
#include <map>

#include "platform/json/json_argument.h"
#include "platform/json/json_write.h"
#include "platform/shell/shell_internal.h"

namespace qn {
namespace {

// The arguments of one operation call, as the JSON text the page passed (checked well-formed).
struct Args {
  // Held by reference, so the JSON text must outlive the Args; run_operation keeps both on its own
  // stack for the length of one call.
  const std::string& json;
};

// The value under `key` when it is of `kind`, else the shell's text for the call.
Result<JsonArgument> take(const Args& args, std::string_view key, std::string_view op, JsonArgument::Kind kind) {
  // The error from json_typed_argument is wrapped by invalid_args_text, so the failure names both
  // the key and the operation.
  Result<JsonArgument> v = json_typed_argument(args.json, op, key, kind);
  if (!v) return fail(invalid_args_text(key, op, v.error()));
  return v;
}

// Fails with take's text when the value under key is not of boolean kind.
Result<bool> bool_arg(const Args& args, std::string_view key, std::string_view op) {
  auto v = take(args, key, op, JsonArgument::Kind::boolean);
  if (!v) return fail(v.error());
  return v->boolean;
}

Result<std::string> string_arg(const Args& args, std::string_view key, std::string_view op) {
  auto v = take(args, key, op, JsonArgument::Kind::string);
  if (!v) return fail(v.error());
  return std::move(v->text);
}

// Built by hand: both values are ints, so nothing needs quoting. For example, size_json(1600,
// 1200) gives {"width":1600,"height":1200}.
std::string size_json(int width, int height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

std::string position_json(int x, int y) { return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}"; }

// Gives every table entry the one signature void(Env&); each member refers to something owned by
// run_operation's caller or its stack frame.
struct Env {
  WebShell::Impl& shell;
  ShellWindow& window;
  const Args& args;
  const std::string& op;
  Answer& answer;
  GtkWindow* gtk() const { return GTK_WINDOW(window.window); }
  // GTK reports logical pixels, and operations multiply them by this factor. At scale 2, an 800 by
  // 600 view answers 1600 by 1200.
  int scale() const { return gtk_widget_get_scale_factor(window.window); }
  // True when any bit of s is set in the window's tracked state.
  bool has(GdkWindowState s) const { return (window.state & s) != 0; }
};

using Operation = void (*)(Env&);

void answer_bool(Env& e, bool value) { e.answer(std::string(json_bool(value))); }

void set_fullscreen(Env& e) {
  auto on = bool_arg(e.args, "fullscreen", e.op);
  if (!on) return e.answer(fail(on.error()));
  // No switch is needed, so the answer is null at once and nothing is left pending.
  if (e.has(GDK_WINDOW_STATE_FULLSCREEN) == *on) return e.answer(std::string("null"));
  // Answered when the window manager has switched, or after a second if it never does.
  auto pending = std::make_unique<PendingFullscreen>();
  pending->want = *on;
  // The answer is moved out of Env, so e.answer must not be called again in this function.
  pending->answer = std::move(e.answer);
  // The raw pointer only identifies the entry; the window's list owns it after the push_back
  // below.
  PendingFullscreen* raw = pending.get();
  ShellWindow* window = &e.window;
  struct Timeout {
    ShellWindow* window;
    PendingFullscreen* pending;
  };
  // The callback searches the list for raw instead of dereferencing it, because a state change may
  // already have answered, removed and freed the entry. Finding it, the callback clears timeout,
  // since the source ends by returning G_SOURCE_REMOVE.
  raw->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1000,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timeout*>(data);
        auto& list = t->window->pending_fullscreen;
        for (auto it = list.begin(); it != list.end(); ++it) {
          if (it->get() != t->pending) continue;
          (*it)->timeout = 0;
          (*it)->answer(std::string("null"));
          list.erase(it);
          break;
        }
        return G_SOURCE_REMOVE;
      },
      new Timeout{window, raw}, [](gpointer data) { delete static_cast<Timeout*>(data); });
  // The entry is listed before the switch is requested.
  e.window.pending_fullscreen.push_back(std::move(pending));
  e.shell.apply_full_screen(e.window, *on);
}

void close_window(Env& e) {
  // gtk_window_close only requests a close, as the close button does. The answer is given first,
  // while window and view surely still exist.
  e.answer(std::string("null"));
  gtk_window_close(e.gtk());
}

void set_title(Env& e) {
  auto title = string_arg(e.args, "title", e.op);
  if (!title) return e.answer(fail(title.error()));
  gtk_window_set_title(e.gtk(), title->c_str());
  e.answer(std::string("null"));
}

void inner_size(Env& e) {
  GtkAllocation a;
  // The view's allocation is the page area without the window frame.
  gtk_widget_get_allocation(GTK_WIDGET(e.window.view), &a);
  e.answer(size_json(a.width * e.scale(), a.height * e.scale()));
}

void outer_size(Env& e) {
  GdkWindow* gdk = gtk_widget_get_window(e.window.window);
  // A widget that is not realized has no GdkWindow, and 0 by 0 is answered instead of a failure.
  if (!gdk) return e.answer(size_json(0, 0));
  GdkRectangle frame;
  // The frame extents include the window manager's decorations; inner_position instead uses the
  // client area's origin.
  gdk_window_get_frame_extents(gdk, &frame);
  e.answer(size_json(frame.width * e.scale(), frame.height * e.scale()));
}

void inner_position(Env& e) {
  GdkWindow* gdk = gtk_widget_get_window(e.window.window);
  int x = 0, y = 0;
  // Without a GdkWindow the position stays 0,0.
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  e.answer(position_json(x * e.scale(), y * e.scale()));
}

void outer_position(Env& e) {
  GdkWindow* gdk = gtk_widget_get_window(e.window.window);
  if (!gdk) return e.answer(position_json(0, 0));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  e.answer(position_json(frame.x * e.scale(), frame.y * e.scale()));
}

const std::map<std::string, Operation, std::less<>>& operations() {
  // Built once, on the first call. std::less<> allows lookups by string_view as well as by string.
  static const std::map<std::string, Operation, std::less<>> table = {
      {"event:listen",
       [](Env& e) {
         // Only checks that "event" is a string before answering null.
         auto event = string_arg(e.args, "event", e.op);
         e.answer(event ? Result<std::string>("null") : fail(event.error()));
       }},
      {"event:unlisten", [](Env& e) { e.answer(std::string("null")); }},
      {"window:is_fullscreen", [](Env& e) { answer_bool(e, e.has(GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"window:is_minimized", [](Env& e) { answer_bool(e, e.has(GDK_WINDOW_STATE_ICONIFIED)); }},
      {"window:is_maximized", [](Env& e) { answer_bool(e, e.has(GDK_WINDOW_STATE_MAXIMIZED)); }},
      {"window:is_focused", [](Env& e) { answer_bool(e, gtk_window_is_active(e.gtk())); }},
      {"window:is_visible", [](Env& e) { answer_bool(e, gtk_widget_get_visible(e.window.window)); }},
      {"window:is_decorated", [](Env& e) { answer_bool(e, gtk_window_get_decorated(e.gtk())); }},
      {"window:is_resizable", [](Env& e) { answer_bool(e, gtk_window_get_resizable(e.gtk())); }},
      {"window:is_closable", [](Env& e) { answer_bool(e, gtk_window_get_deletable(e.gtk())); }},
      {"window:is_maximizable", [](Env& e) { answer_bool(e, gtk_window_get_resizable(e.gtk())); }},
      {"window:is_minimizable", [](Env& e) { answer_bool(e, true); }},
      {"window:is_enabled", [](Env& e) { answer_bool(e, gtk_widget_get_sensitive(e.window.window)); }},
      {"window:is_always_on_top", [](Env& e) { answer_bool(e, e.has(GDK_WINDOW_STATE_ABOVE)); }},
      {"window:title", [](Env& e) { e.answer(json_quote(gtk_window_get_title(e.gtk()) ? gtk_window_get_title(e.gtk()) : "")); }},
      {"window:scale_factor", [](Env& e) { e.answer(std::to_string(e.scale())); }},
      {"window:inner_size", inner_size},
      {"window:outer_size", outer_size},
      {"window:inner_position", inner_position},
      {"window:outer_position", outer_position},
      {"window:all_windows",
       [](Env& e) {
         std::string list = "[";
         // A comma goes before every label but the first, which is known by the list still being
         // "[". The labels main and settings give ["main","settings"].
         for (auto& w : e.shell.windows) list += (list.size() > 1 ? "," : "") + json_quote(w->label);
         e.answer(list + "]");
       }},
      {"window:set_fullscreen", set_fullscreen},
      {"window:minimize",
       [](Env& e) {
         gtk_window_iconify(e.gtk());
         e.answer(std::string("null"));
       }},
      {"window:unminimize",
       [](Env& e) {
         gtk_window_deiconify(e.gtk());
         e.answer(std::string("null"));
       }},
      {"window:set_focus",
       [](Env& e) {
         gtk_window_present(e.gtk());
         // After present raises and activates the window, the view takes keyboard focus so that
         // typing reaches the page.
         gtk_widget_grab_focus(GTK_WIDGET(e.window.view));
         e.answer(std::string("null"));
       }},
      {"window:close", close_window},
      {"window:set_title", set_title},
      {"app:name", [](Env& e) { e.answer(json_quote(e.shell.context->config.identity.product_name)); }},
      {"app:version", [](Env& e) { e.answer(json_quote(e.shell.context->config.identity.version)); }},
      {"app:identifier", [](Env& e) { e.answer(json_quote(e.shell.context->config.identity.bundle_identifier)); }},
      {"app:shell_version",
       [](Env& e) {
         // The WebKitGTK version loaded at run time, as a "major.minor.micro" JSON string.
         e.answer(json_quote(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                             "." + std::to_string(webkit_get_micro_version())));
       }},
  };
  return table;
}

}  // namespace

void WebShell::Impl::run_operation(ShellWindow& window, const std::string& operation, const std::string& args_json,
                                   Answer answer) {
  // Looks up the name, rejects ill-formed JSON, then hands an Env to the entry. The entry either
  // answers at once or, like set_fullscreen, takes the answer with it.
  auto found = operations().find(operation);
  if (found == operations().end()) {
    answer(fail(operation + " is not available in this shell"));
    return;
  }
  // Arguments that are no JSON fail every operation, also those that take none.
  if (auto read = json_argument(args_json, ""); !read) {
    // The key "args" stands for the whole argument text in the message.
    answer(fail(invalid_args_text("args", operation, read.error())));
    return;
  }
  // Args and env live only for this call, so any entry that answers later must move the answer
  // out, as set_fullscreen does.
  const Args args{args_json};
  Env env{*this, window, args, operation, answer};
  found->second(env);
}

}  // namespace qn
