#pragma once
// The result of a file-system step whose caller decides by the error: a value or the system's
// error number (turned into text with os_error_text where it becomes a message).
#include <expected>

namespace qn {

/// A value, or the operating system's error number.
template <class T>
using OsResult = std::expected<T, int>;

}  // namespace qn
