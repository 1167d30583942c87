#include "main/commands/command_args.h"

#include "platform/json/json_argument.h"

namespace qn {

namespace {

// The argument under `key` when it is of `kind`, else the shell's text for the call.
Result<JsonArgument> take(const std::string& command, const std::string& args_json, std::string_view key,
                          JsonArgument::Kind kind) {
  Result<JsonArgument> value = json_typed_argument(args_json, command, key, kind);
  if (!value) return fail("invalid args `" + std::string(key) + "` for command `" + command + "`: " + value.error());
  return value;
}

}  // namespace

Result<std::string> CommandArgs::string_arg(std::string_view key) const {
  auto value = take(command_, args_json_, key, JsonArgument::Kind::string);
  if (!value) return fail(value.error());
  return std::move(value->text);
}

Result<bool> CommandArgs::bool_arg(std::string_view key) const {
  auto value = take(command_, args_json_, key, JsonArgument::Kind::boolean);
  if (!value) return fail(value.error());
  return value->boolean;
}

}  // namespace qn
