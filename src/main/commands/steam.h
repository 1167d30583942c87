#pragma once
// The Steam command: adding the game to the user's Steam library. This build has no Steam support.
#include <optional>
#include <string>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"

namespace qn {

/// The blocking body of `add_to_steam`: a message, or none on success. Always "Steam isn't
/// installed" in this build; `restart` is not looked at.
std::optional<std::string> add_to_steam_blocking(bool restart);

/// The `add_to_steam` command (argument `restart`): runs its body on the blocking pool; answers
/// null or the body's message.
Result<std::string> add_to_steam_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
