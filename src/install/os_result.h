#pragma once
// The result of a file-system step inside the unpack: a value or the system's error number.
#include <expected>

namespace qn {

/// A value, or the operating system's error number.
template <class T>
using OsResult = std::expected<T, int>;

}  // namespace qn
