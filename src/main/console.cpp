#include "main/console.h"

#include <cstdio>

#include "platform/text/terminal_text.h"

namespace qn {
namespace {

void print_line(std::FILE* stream, std::string_view line) {
  // Any line may carry outside text (a version, a URL, a server's or an archive's names), so every
  // line is shown through the one escaping rule; the launcher's own texts pass unchanged.
  const std::string shown = terminal_text(line);
  // Failures (a closed pipe, a full disk) are ignored: there is nowhere left to report them.
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_stdout(std::string_view line) { print_line(stdout, line); }
void print_stderr(std::string_view line) { print_line(stderr, line); }

}  // namespace qn
