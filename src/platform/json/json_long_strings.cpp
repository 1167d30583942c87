#include "platform/json/json_long_strings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/text/utf8.h"

namespace qn {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at `at` (the backslash), or -1.
long escaped_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex_value(s[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Whether `body` (a string token without its quotes) is a well-formed JSON string: valid UTF-8,
// no control character, only JSON's escapes, and surrogate escapes only in high-low pairs.
bool well_formed_string(std::string_view body) {
  if (!is_valid_utf8(body)) return false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20) return false;
    if (c != '\\') continue;
    if (i + 1 >= body.size()) return false;
    switch (body[i + 1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++i;
        continue;
      case 'u':
        break;
      default:
        return false;
    }
    const long unit = escaped_unit(body, i);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = i + 6 < body.size() && body[i + 6] == '\\' ? escaped_unit(body, i + 6) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 6;
    }
    i += 5;
  }
  return true;
}

// A prefix no document's string can begin with by chance: a NUL (which a document can only
// write as an escape) and a value that differs for every reading.
std::string unique_marker() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::uint64_t mixed = static_cast<std::uint64_t>(now) * 0x9E3779B97F4A7C15ull ^
                              (counter.fetch_add(1) + 1) * 0xC2B2AE3D27D4EB4Full;
  return std::string(1, '\0') + "long-string-" + std::to_string(mixed) + "-";
}

}  // namespace

JsonLongStrings::JsonLongStrings(std::string_view document) : document_(document), marker_(unique_marker()) {
  // Outside strings a quote always opens one; inside, a backslash escapes the next byte. A
  // document the parser would refuse may be cut differently here, but the parser still sees
  // every byte outside the long strings as it is, and refuses it at the same place or sooner.
  std::size_t i = 0;
  while ((i = document.find('"', i)) != std::string_view::npos) {
    std::size_t j = i + 1;
    while (j < document.size() && document[j] != '"') j += document[j] == '\\' ? 2 : 1;
    if (j >= document.size()) break;  // not closed: the parser says so
    if (j + 1 - i > kLongString) {
      const bool ok = well_formed_string(document.substr(i + 1, j - i - 1));
      // A raw control character makes the parser refuse the stand-in of a broken string.
      std::string stand_in = ok ? "\"\\u0000" + marker_.substr(1) + std::to_string(tokens_.size()) + "\"" : "\"\x01\"";
      tokens_.push_back({i, j + 1, std::move(stand_in)});
    }
    i = j + 1;
  }
}

long JsonLongStrings::index_of(std::string_view text) const {
  if (tokens_.empty() || !text.starts_with(marker_)) return -1;
  const std::string_view digits = text.substr(marker_.size());
  if (digits.empty() || digits.size() > 19) return -1;
  std::size_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index < tokens_.size() ? static_cast<long>(index) : -1;
}

std::string JsonLongStrings::decode(std::size_t index) const {
  const Token& t = tokens_[index];
  return nlohmann::json::parse(document_.substr(t.begin, t.end - t.begin)).get<std::string>();
}

JsonLongStrings::Iterator JsonLongStrings::begin() const { return Iterator(this, 0); }
JsonLongStrings::Iterator JsonLongStrings::end() const { return Iterator(this, document_.size()); }

void JsonLongStrings::Iterator::settle() {
  const auto& tokens = owner_->tokens_;
  if (!in_token_ && next_ < tokens.size() && tokens[next_].begin == pos_) {
    in_token_ = true;
    offset_ = 0;
  }
}

JsonLongStrings::Iterator& JsonLongStrings::Iterator::operator++() {
  if (!in_token_) {
    ++pos_;
  } else if (++offset_ == owner_->tokens_[next_].stand_in.size()) {
    pos_ = owner_->tokens_[next_].end;
    in_token_ = false;
    offset_ = 0;
    ++next_;
  }
  settle();
  return *this;
}

}  // namespace qn
