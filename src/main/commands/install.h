#pragma once
// The install and launcher-update commands.
#include <string>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"

namespace qn {

/// The `install` command: installs this platform's build of the release the last successful
/// check saw, sending `progress` events, and answers the installed version.
Result<std::string> install_command(const CommandContext& context, const CommandArgs& args);

/// The `update_launcher` command: this build cannot update itself; it answers "No launcher in
/// this release" or "package".
Result<std::string> update_launcher_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
