#pragma once
// A strict JSON reader into a small tree that keeps what record readers need to judge:
// duplicate object keys (members stay in order, repeats included) and how a number was written.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace qn {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Unsigned, Negative, Fraction, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Kind::Unsigned: digits only, within 64 bits
  std::string text;                  // Kind::String: the unescaped text (valid UTF-8)
  std::vector<JsonValue> items;      // Kind::Array
  std::vector<JsonMember> members;   // Kind::Object, in document order

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  /// The JSON type's name as a reader would say it: "null", "a string", "an object", ...
  std::string type_description() const;
};

/// One member of an object: its key (unescaped) and its value.
struct JsonMember {
  std::string first;
  JsonValue second;
};

/// Parses exactly one JSON value with only JSON white space around it. A byte-order mark,
/// trailing text, invalid UTF-8 or comments fail with the reader's description.
Result<JsonValue> json_parse(std::string_view document);

}  // namespace qn
