#pragma once
// Reading a record from JSON in either form: an object keyed by field names, or an array of the
// field values in declaration order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.h"

namespace qn {

/// The values of a record's fields, in declaration order; nullptr where a field is absent.
/// Object form: keys matched exactly, unknown keys skipped, a repeated known key fails.
/// Array form: at least `min_elements` and at most N elements. Anything else fails.
template <std::size_t N>
Result<std::array<const JsonValue*, N>> json_record_fields(const JsonValue& value,
                                                           const std::array<std::string_view, N>& keys,
                                                           std::size_t min_elements) {
  std::array<const JsonValue*, N> fields{};
  if (value.is_object()) {
    for (const auto& [key, member] : value.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != keys[i]) continue;
        if (fields[i] != nullptr) return fail("duplicate field `" + key + "`");
        fields[i] = &member;
      }
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.items.size() > N || value.items.size() < min_elements) {
      return fail("invalid length " + std::to_string(value.items.size()));
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) fields[i] = &value.items[i];
    return fields;
  }
  return fail("invalid type: " + value.type_description());
}

/// A required text field: present and a JSON string.
Result<std::string> json_required_string(const JsonValue* field, std::string_view name);

/// An optional text field: absent or null give none; otherwise it must be a JSON string.
Result<std::optional<std::string>> json_optional_string(const JsonValue* field, std::string_view name);

/// A required unsigned 64-bit integer written as digits only.
Result<std::uint64_t> json_required_u64(const JsonValue* field, std::string_view name);

}  // namespace qn
