#pragma once
#include <string_view>

namespace qn {

/// Writes one line to standard output as terminal_text shows it; a stream that cannot be written
/// is ignored.
void print_stdout(std::string_view line);
/// Writes one line to standard error as terminal_text shows it; a stream that cannot be written
/// is ignored.
void print_stderr(std::string_view line);

}  // namespace qn
