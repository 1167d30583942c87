#include "main/window_mode.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "config/app_context.h"
#include "main/app.h"
#include "main/console.h"
#include "main/dispatcher.h"
#include "main/launcher_main.h"
#include "main/setup_app.h"
#include "platform/fs/os_error.h"
#include "platform/shell/web_shell.h"

namespace qn {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Ends the process at once: other threads (gamepad, game watchers, command tasks) may still be
// running and must not see the process's static objects torn down.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

struct ContextJob {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(build_context(embedded_asset_table()));
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  ContextJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    print_stderr("failed to spawn the context thread: " + os_error_text(rc));
    end_process(101);
  }
  pthread_setname_np(thread, "qn-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    print_stderr("creating the application context failed: " + job.error);
    end_process(101);
  }
  return std::move(*job.context);
}

}  // namespace

int run_window_mode(const std::vector<std::string>& args) {
  // The shell and App live until the process ends: threads keep references to both.
  auto* shell = new WebShell();
  auto client = HttpClient::create(HttpClientSettings{kUserAgent, 15});
  if (!client) {
    print_stderr("http client: " + client.error());
    end_process(101);
  }
  const bool autoplay = std::find(args.begin(), args.end(), "--play") != args.end();
  auto* app = new App(std::move(*client), autoplay);

  Dispatcher dispatcher = [app, shell](CommandCall& call) { return handle_invoke(*app, *shell, call); };
  SetupStep setup = [app](Shell& s) { setup_app(s, *app); };

  ShellContext context = shell_context(build_context_on_thread());
  auto code = shell->run(std::move(context), std::move(dispatcher), std::move(setup));
  if (!code) {
    print_stderr("error while running the launcher: " + code.error());
    end_process(101);
  }
  end_process(*code);
}

}  // namespace qn
