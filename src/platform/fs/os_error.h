#pragma once
#include <string>

namespace qn {

/// The display text of an operating-system error: "{description} (os error {number})".
std::string os_error_text(int error_number);

/// The display text of the current errno.
std::string last_os_error_text();

}  // namespace qn
