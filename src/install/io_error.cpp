/*
 * Errors of the system or generic category go through os_error_text by their number; any other
 * category uses its own message.
 */
#include "install/io_error.h"

#include "platform/fs/os_error.h"

namespace qn {

Status io_error_text(const std::error_code& outcome) {
  if (!outcome) return {};
  if (outcome.category() == std::system_category() || outcome.category() == std::generic_category()) {
    return fail(os_error_text(outcome.value()));
  }
  return fail(outcome.message());
}

}  // namespace qn
