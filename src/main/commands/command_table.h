#pragma once
// The page's only entry points into the launcher: each command's name, how it runs and its body.
#include <span>
#include <string>
#include <string_view>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"
#include "platform/result.h"

namespace qn {

/// Inline commands answer before the dispatcher returns; task commands answer from a worker.
enum class CommandRun { inline_call, task };

/// A command's body: the answer as a JSON value text, or one message text.
using CommandHandler = Result<std::string> (*)(const CommandContext& context, const CommandArgs& args);

/// One row of the command table.
struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandHandler handler;
};

/// Every command the page can call.
std::span<const CommandEntry> command_table();

/// The row whose name equals `name` byte for byte, or nullptr.
const CommandEntry* find_command(std::string_view name);

}  // namespace qn
