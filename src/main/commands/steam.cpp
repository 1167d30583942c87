/*
 * Implements add_to_steam as a body that always reports Steam missing, still run on the blocking
 * pool.
 */
#include "main/commands/steam.h"

namespace qn {

std::optional<std::string> add_to_steam_blocking(bool) { return std::string("Steam isn't installed"); }

Result<std::string> add_to_steam_command(const CommandContext& context, const CommandArgs& args) {
  const Result<bool> restart = args.bool_arg("restart");
  // A restart argument that cannot be read as a boolean fails the command before any task starts.
  if (!restart) return fail(restart.error());
  auto body = context.runtime.spawn_blocking_task([restart = *restart] { return add_to_steam_blocking(restart); });
  const Result<std::optional<std::string>> outcome = await_task(body);
  if (!outcome) return fail(outcome.error());
  // The outer Result carries the task's own failure, and a message inside it becomes the command's
  // error; only an empty optional answers null.
  if (*outcome) return fail(**outcome);
  return std::string("null");
}

}  // namespace qn
