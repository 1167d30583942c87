#include "platform/json/json_record.h"

namespace qn {

Result<std::string> json_required_string(const JsonValue* field, std::string_view name) {
  if (field == nullptr) return fail("missing field `" + std::string(name) + "`");
  if (!field->is_string()) return fail("invalid type: " + field->type_description() + ", expected a string");
  return field->text;
}

Result<std::optional<std::string>> json_optional_string(const JsonValue* field, std::string_view) {
  if (field == nullptr || field->is_null()) return std::optional<std::string>();
  if (!field->is_string()) return fail("invalid type: " + field->type_description() + ", expected a string");
  return std::optional<std::string>(field->text);
}

Result<std::uint64_t> json_required_u64(const JsonValue* field, std::string_view name) {
  if (field == nullptr) return fail("missing field `" + std::string(name) + "`");
  if (field->kind != JsonValue::Kind::Unsigned) {
    return fail("invalid type: " + field->type_description() + ", expected u64");
  }
  return field->unsigned_value;
}

}  // namespace qn
