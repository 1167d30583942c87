// The window shell with a small dispatcher of test commands, so that the bridge's calls,
// answers and events can be driven through the real window before the launcher's commands are
// involved. Run it like the launcher (under WebKitWebDriver with the test automation switch).
//
//   echo            answers its arguments unchanged
//   fail {text}     fails with the text
//   later           answers "later" from another thread
//   emit {event, payload, count}  sends `count` events (payload: a JSON text) from another thread
//   drop            drops its answer without giving one
//   exit {code}     ends the application with the code, from another thread
//
// Any other command answers the JSON text of the environment variable QN_TEST_ANSWER_<name> when
// that is set (so the real page can run on canned `status` and `check` answers).
// With QN_TEST_EXIT_CODE set, the setup step ends the application with that code from another
// thread at once (no driver needed). QN_TEST_REVOKE names shell operations ("event:listen", comma
// separated) taken out of the page's permission set, so that the page's calls of them are refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/app_context.h"
#include "platform/json/json_argument.h"
#include "platform/shell/web_shell.h"

namespace {

std::string text_member(const std::string& args, std::string_view key) {
  auto v = qn::json_argument(args, key);
  return v && v->kind == qn::JsonArgument::Kind::string ? v->text : std::string();
}

std::uint64_t number_member(const std::string& args, std::string_view key, std::uint64_t fallback) {
  auto v = qn::json_argument(args, key);
  return v && v->kind == qn::JsonArgument::Kind::unsigned_integer ? v->unsigned_value : fallback;
}

}  // namespace

int main() {
  static qn::WebShell shell;
  qn::Dispatcher dispatcher = [](qn::CommandCall& call) {
    const std::string& a = call.args_json;
    if (call.name == "echo") {
      call.answer(call.args_json);
    } else if (call.name == "fail") {
      call.answer(qn::fail(text_member(a, "text")));
    } else if (call.name == "later") {
      std::thread([answer = call.answer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        answer(std::string("\"later\""));
      }).detach();
    } else if (call.name == "emit") {
      std::thread([event = text_member(a, "event"), payload = text_member(a, "payload"),
                   count = number_member(a, "count", 1)] {
        for (std::uint64_t i = 0; i < count; ++i) shell.emit_to_all(event, payload);
      }).detach();
      call.answer(std::string("null"));
    } else if (call.name == "drop") {
      // The answer is dropped unanswered.
    } else if (call.name == "exit") {
      std::thread([code = static_cast<int>(number_member(a, "code", 0))] { shell.app_exit(code); }).detach();
      call.answer(std::string("null"));
    } else if (const char* canned = std::getenv(("QN_TEST_ANSWER_" + call.name).c_str())) {
      call.answer(std::string(canned));
    } else {
      return false;
    }
    return true;
  };
  qn::SetupStep setup = [](qn::Shell& s) {
    if (const char* code = std::getenv("QN_TEST_EXIT_CODE")) {
      std::thread([&s, value = std::atoi(code)] { s.app_exit(value); }).detach();
    }
  };
  qn::AppContext context = qn::build_context(qn::embedded_asset_table());
  if (const char* revoke = std::getenv("QN_TEST_REVOKE")) {
    const std::string names(revoke);
    for (std::size_t at = 0; at <= names.size();) {
      const std::size_t end = std::min(names.find(',', at), names.size());
      context.permissions.allowed.erase(names.substr(at, end - at));
      at = end + 1;
    }
  }
  auto code = shell.run(qn::shell_context(std::move(context)), dispatcher, setup);
  if (!code) {
    std::fprintf(stderr, "error while running the shell: %s\n", code.error().c_str());
    return 101;
  }
  std::fflush(nullptr);
  std::_Exit(*code);
}
