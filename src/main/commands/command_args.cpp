#include "main/commands/command_args.h"

#include "platform/json/json_argument.h"

namespace qn {

namespace {

std::string invalid_args(std::string_view key, const std::string& command, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + detail;
}

// Looks `key` up and checks its JSON type, producing the shell's texts for a missing key (also
// when the arguments are no object or no JSON at all) or a value of another type.
Result<JsonArgument> take(const std::string& command, const std::string& args_json, std::string_view key,
                          JsonArgument::Kind kind, std::string_view expected) {
  Result<JsonArgument> value = json_argument(args_json, key);
  if (!value || value->kind == JsonArgument::Kind::missing) {
    return fail(invalid_args(key, command, "command " + command + " missing required key " + std::string(key)));
  }
  if (value->kind != kind) {
    return fail(invalid_args(key, command,
                             "invalid type: " + value->type_description() + ", expected " + std::string(expected)));
  }
  return value;
}

}  // namespace

Result<std::string> CommandArgs::string_arg(std::string_view key) const {
  auto value = take(command_, args_json_, key, JsonArgument::Kind::string, "a string");
  if (!value) return fail(value.error());
  return std::move(value->text);
}

Result<bool> CommandArgs::bool_arg(std::string_view key) const {
  auto value = take(command_, args_json_, key, JsonArgument::Kind::boolean, "a boolean");
  if (!value) return fail(value.error());
  return value->boolean;
}

}  // namespace qn
