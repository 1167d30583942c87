#include "main/commands/command_args.h"

#include "platform/json/json_value.h"

namespace qn {

namespace {

// The member under `key` of the arguments object, nullptr when there is none (also when the
// arguments are not an object); the last of repeated keys wins, as the page's JSON gives it.
const JsonValue* find_member(const JsonValue& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : args.members) {
    if (name == key) found = &value;
  }
  return found;
}

std::string invalid_args(std::string_view key, const std::string& command, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + detail;
}

// Looks `key` up and checks its JSON type, producing the shell's texts for a missing key or a
// value of another type.
template <class T, class Extract>
Result<T> take(const std::string& command, const std::string& args_json, std::string_view key, JsonValue::Kind kind,
               std::string_view expected, Extract extract) {
  const Result<JsonValue> args = json_parse(args_json);
  const JsonValue* value = args ? find_member(*args, key) : nullptr;
  if (value == nullptr) {
    return fail(invalid_args(key, command, "command " + command + " missing required key " + std::string(key)));
  }
  if (value->kind != kind) {
    return fail(invalid_args(key, command,
                             "invalid type: " + value->type_description() + ", expected " + std::string(expected)));
  }
  return extract(*value);
}

}  // namespace

Result<std::string> CommandArgs::string_arg(std::string_view key) const {
  return take<std::string>(command_, args_json_, key, JsonValue::Kind::String, "a string",
                           [](const JsonValue& v) { return v.text; });
}

Result<bool> CommandArgs::bool_arg(std::string_view key) const {
  return take<bool>(command_, args_json_, key, JsonValue::Kind::Bool, "a boolean",
                    [](const JsonValue& v) { return v.boolean; });
}

}  // namespace qn
