#pragma once
// One argument of a call made from a page: the value under a key of the JSON object the page
// passed, read with the same streaming reader as every other JSON the launcher meets. Nothing
// but that one value is kept; whatever else the arguments hold is skipped by counting depth.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// What stands under a key of a call's arguments.
struct JsonArgument {
  enum class Kind { missing, null, boolean, unsigned_integer, negative_number, other_number, string, array, object };
  Kind kind = Kind::missing;
  bool boolean = false;              // boolean
  std::uint64_t unsigned_value = 0;  // unsigned_integer: digits only, within 64 bits
  std::string text;                  // string: the unescaped text (valid UTF-8)

  /// The value's JSON type as the argument texts name it: "null", "boolean `true`", "a map", ...
  std::string type_description() const;
};

/// The value under `key` in the object `document` (the last one when the key repeats), or
/// missing when the document is no object or lacks the key. Fails with the reader's description
/// when the document is not exactly one well-formed JSON value (see json_read).
Result<JsonArgument> json_argument(std::string_view document, std::string_view key);

/// The value under `key` of a call of `command` when it is a string or a boolean (`kind`); else
/// what the argument texts say: "command {command} missing required key {key}" (also for a
/// document that is not JSON) or "invalid type: {the value's type}, expected a string".
Result<JsonArgument> json_typed_argument(std::string_view document, std::string_view command, std::string_view key,
                                         JsonArgument::Kind kind);

}  // namespace qn
