#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

/// `text` as a JSON string literal with the fewest escapes: \" \\ \b \t \n \f \r, other control
/// characters as \u00xx (lower-case hex), everything else as its own bytes ("/" is not escaped).
std::string json_quote(std::string_view text);

/// A JSON string literal, or null when there is no text.
std::string json_quote_or_null(const std::optional<std::string>& text);

/// A JSON unsigned integer, or null.
std::string json_number_or_null(const std::optional<std::uint64_t>& number);

/// "true" or "false".
inline const char* json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace qn
