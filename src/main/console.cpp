#include "main/console.h"

#include <cstdio>

namespace qn {
namespace {

void print_line(std::FILE* stream, std::string_view line) {
  // Failures (a closed pipe, a full disk) are ignored: there is nowhere left to report them.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_stdout(std::string_view line) { print_line(stdout, line); }
void print_stderr(std::string_view line) { print_line(stderr, line); }

}  // namespace qn
