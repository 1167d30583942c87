#pragma once
// Outcomes of file-system calls in the launcher's message form.
#include <system_error>

#include "platform/result.h"

namespace qn {

/// Success stays success; an operating-system error becomes its own display text,
/// "{description} (os error {number})", with nothing added.
Status io_error_text(const std::error_code& outcome);

}  // namespace qn
