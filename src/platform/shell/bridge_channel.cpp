// The page's calls: each arrives as a script message with a reply, is checked against the
// window's permission set when it names a shell operation, and is answered exactly once.
#include <cstring>
#include <exception>

#include "platform/json/json_write.h"
#include "platform/shell/shell_internal.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

constexpr char kChannel[] = "quor";

// A reply that may be given from any thread; given on the main thread, once. A call whose answer
// is dropped unanswered is rejected, so that no page promise waits for ever.
class PendingReply {
 public:
  PendingReply(WebShell::Impl* shell, WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)) {}

  ~PendingReply() {
    if (!answered_.exchange(true)) send(fail("Command " + name_ + " ended without an answer"));
  }

  void answer(Result<std::string> result) {
    if (answered_.exchange(true)) return;
    send(std::move(result));
  }

 private:
  void send(Result<std::string> result) {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    std::string envelope = answer_envelope(result);
    shell_->run_on_main([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebShell::Impl* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

std::string string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text ? text : "";
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

bool page_is_local(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string own = std::string(kPageScheme) + "://localhost/";
  return uri != nullptr && std::string_view(uri).starts_with(own);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  std::string name = string_property(message, "name");
  std::string args = string_property(message, "args");
  if (args.empty()) args = "{}";
  auto pending = std::make_shared<PendingReply>(window->shell, reply, jsc_value_get_context(message), name);
  Answer answer = [pending](Result<std::string> result) { pending->answer(std::move(result)); };
  window->shell->handle_call(*window, name, args, std::move(answer));
  return TRUE;
}

}  // namespace

std::string answer_envelope(const Result<std::string>& answer) {
  if (answer) return "{\"ok\":true,\"value\":" + (answer->empty() ? std::string("null") : *answer) + "}";
  return "{\"ok\":false,\"error\":" + json_quote(utf8_lossy(answer.error())) + "}";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

void connect_bridge_channel(ShellWindow& window, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &window);
}

void disconnect_bridge_channel(ShellWindow& window) {
  if (!window.content_manager) return;
  g_signal_handlers_disconnect_by_data(window.content_manager, &window);
  webkit_user_content_manager_unregister_script_message_handler(window.content_manager, kChannel);
  g_object_unref(window.content_manager);
  window.content_manager = nullptr;
}

void WebShell::Impl::handle_call(ShellWindow& window, const std::string& name, const std::string& args_json, Answer answer) {
  // Names with a colon are the shell's own operations ("module:operation"); the launcher's
  // commands never have one and reach the dispatcher without a permission check.
  if (name.find(':') != std::string::npos) {
    const Caller caller{.window_label = window.label, .webview_label = window.label, .local = page_is_local(window.view)};
    if (auto granted = check_permission(context->permissions, name, caller); !granted) {
      answer(fail(granted.error()));
      return;
    }
    run_operation(window, name, args_json, std::move(answer));
    return;
  }
  CommandCall call{.name = name, .args_json = args_json, .answer = answer};
  try {
    if (!dispatcher || !dispatcher(call)) answer(fail("Command " + name + " not found"));
  } catch (const std::exception& e) {
    // A command that throws must not unwind through the toolkit; its call fails instead.
    answer(fail(std::string("Command ") + name + " failed: " + e.what()));
  }
}

}  // namespace qn
