// Outside text as the terminal is given it: any bytes give valid UTF-8 with no control character
// (C0, DEL, C1) and no run without white space longer than the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/terminal_text.h"
#include "platform/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string shown = qn::terminal_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!qn::is_valid_utf8(shown)) std::abort();
  std::size_t run = 0;
  for (std::size_t at = 0; at < shown.size();) {
    const qn::Utf8Sequence seq = qn::utf8_sequence_at(shown, at);
    const char32_t c = *seq.code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) std::abort();
    run = qn::is_unicode_white_space(c) ? 0 : run + 1;
    if (run > qn::kTerminalRunLimit) std::abort();
    at += seq.length;
  }
  return 0;
}
