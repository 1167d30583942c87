/*
 * Writes text and optional values as JSON literals, escaping only what JSON requires.
 */
#include "platform/json/json_write.h"

namespace qn {

std::string json_quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The size plus two quotes is only a lower bound; each escape grows the string further.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // Compared as unsigned so bytes of 0x80 and above, such as UTF-8 sequences, fall above 0x20
    // and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_quote_or_null(const std::optional<std::string>& text) {
  return text ? json_quote(*text) : std::string("null");
}

std::string json_number_or_null(const std::optional<std::uint64_t>& number) {
  return number ? std::to_string(*number) : std::string("null");
}

}  // namespace qn
