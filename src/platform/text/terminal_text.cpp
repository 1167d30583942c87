#include "platform/text/terminal_text.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace qn {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::size_t kHead = kTerminalRunLimit / 2;
constexpr std::size_t kTail = kTerminalRunLimit - kHead - 1;

// One character of the input as shown: the bytes it takes, how it is written, how many
// characters it shows as.
struct Unit {
  enum class Form { as_is, byte_escape, c1_escape };
  std::size_t length = 1;
  Form form = Form::as_is;
  std::size_t shown = 1;
  bool white_space = false;
};

Unit unit_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  if (byte >= 0x20 && byte < 0x7F) return {1, Unit::Form::as_is, 1, byte == ' '};  // printable ASCII
  const Utf8Sequence seq = utf8_sequence_at(text, at);
  // Each byte of an ill-formed sequence is escaped alone; none of the bytes after the first can
  // start a well-formed sequence, so the next ones are escaped in turn.
  if (!seq.code_point) return {1, Unit::Form::byte_escape, 4, false};
  const char32_t c = *seq.code_point;
  if (c < 0x20 || c == 0x7F) return {seq.length, Unit::Form::byte_escape, 4, false};
  if (c >= 0x80 && c <= 0x9F) return {seq.length, Unit::Form::c1_escape, 6, false};
  return {seq.length, Unit::Form::as_is, 1, is_unicode_white_space(c)};
}

void append_hex(std::string& out, std::uint8_t value) {
  constexpr char digits[] = "0123456789abcdef";
  out += digits[value >> 4];
  out += digits[value & 0xF];
}

void append_unit(std::string& out, std::string_view text, std::size_t at, const Unit& unit) {
  switch (unit.form) {
    case Unit::Form::as_is:
      out.append(text.substr(at, unit.length));
      break;
    case Unit::Form::byte_escape:
      out += "\\x";
      append_hex(out, static_cast<std::uint8_t>(text[at]));
      break;
    case Unit::Form::c1_escape:  // two bytes, C2 80 to C2 9F: the code point is the second byte
      out += "\\u{";
      append_hex(out, static_cast<std::uint8_t>(text[at + 1]));
      out += '}';
      break;
  }
}

// Writes the run [begin, end) of `shown` characters, shortened in the middle when too long.
void append_run(std::string& out, std::string_view text, std::size_t begin, std::size_t end, std::size_t shown) {
  if (shown <= kTerminalRunLimit) {
    std::size_t plain = begin;  // start of the characters not yet written that need no escape
    for (std::size_t at = begin; at < end;) {
      const Unit unit = unit_at(text, at);
      if (unit.form != Unit::Form::as_is) {
        out.append(text.substr(plain, at - plain));
        append_unit(out, text, at, unit);
        plain = at + unit.length;
      }
      at += unit.length;
    }
    out.append(text.substr(plain, end - plain));
    return;
  }
  // Whole units only: an escape or a multi-byte character is never cut.
  std::size_t at = begin, before = 0;  // `before`: characters shown before `at`
  bool in_head = true;
  while (at < end) {
    const Unit unit = unit_at(text, at);
    if (in_head && before + unit.shown > kHead) {
      in_head = false;
      out.append(kEllipsis);
    }
    if (in_head || shown - before <= kTail) append_unit(out, text, at, unit);
    before += unit.shown;
    at += unit.length;
  }
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run_begin = 0, run_shown = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    if (unit.white_space) {
      append_run(out, text, run_begin, at, run_shown);
      out.append(text.substr(at, unit.length));
      run_begin = at + unit.length;
      run_shown = 0;
    } else {
      run_shown += unit.shown;
    }
    at += unit.length;
  }
  append_run(out, text, run_begin, text.size(), run_shown);
  return out;
}

}  // namespace qn
