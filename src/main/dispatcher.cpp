#include "main/dispatcher.h"

#include <exception>
#include <memory>
#include <utility>

#include "main/commands/command_table.h"

namespace qn {

namespace {

// Runs a command's body and gives its answer; a body that throws answers with what it threw,
// so that no call is left without an answer.
Result<std::string> run_body(const CommandEntry& entry, const CommandContext& context, const CommandArgs& args) {
  try {
    return entry.handler(context, args);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

bool handle_invoke(App& app, Shell& shell, CommandCall& call) {
  return handle_invoke(app, shell, Runtime::shared(), call);
}

bool handle_invoke(App& app, Shell& shell, Runtime& runtime, CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  const CommandContext context{app, shell, runtime};
  CommandArgs args(call.name, std::move(call.args_json));
  if (entry->run == CommandRun::inline_call) {
    call.answer(run_body(*entry, context, args));
    return true;
  }
  // The task owns its arguments and the answer; the dispatcher does not wait for it.
  auto answer = std::make_shared<Answer>(std::move(call.answer));
  Status started = runtime.spawn([entry, context, args = std::move(args), answer]() {
    (*answer)(run_body(*entry, context, args));
  });
  if (!started) (*answer)(fail(started.error()));
  return true;
}

}  // namespace qn
