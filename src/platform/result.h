#pragma once
// The one error model of the launcher: a value or one message text.
#include <expected>
#include <string>

namespace qn {

template <class T>
using Result = std::expected<T, std::string>;

/// Success without a value, or one message text.
using Status = Result<void>;

/// Builds the failure side of a Result from a message text.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace qn
