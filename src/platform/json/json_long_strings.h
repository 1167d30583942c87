#pragma once
// Long strings read in place. The parser gathers every string token into buffers of its own,
// which cost about three times the token's length while it is read; a document of one huge
// string in a member nobody reads would cost that much for nothing. So the strings longer than
// kLongString are checked here, in the document itself, and the parser sees a short stand-in
// for each; a slot that takes one gets the real text, decoded from the document.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

/// Strings whose token (quotes included) is longer than this are read in place.
inline constexpr std::size_t kLongString = 64 * 1024;

/// The long string tokens of a document, in order, and the stand-ins the parser sees for them.
class JsonLongStrings {
 public:
  struct Token {
    std::size_t begin = 0, end = 0;  // [begin, end) in the document, quotes included
    std::string stand_in;            // what the parser reads in its place, quotes included
  };

  /// Finds and checks the long strings of `document`. A long string that is not a well-formed
  /// JSON string gets a stand-in the parser rejects, so the document is refused as it would be.
  explicit JsonLongStrings(std::string_view document);

  const std::vector<Token>& tokens() const { return tokens_; }

  /// The index of the long string whose stand-in decodes to `text`, or -1.
  long index_of(std::string_view text) const;

  /// The decoded text of long string `index` (well-formed, as checked).
  std::string decode(std::size_t index) const;

  /// The document as the parser reads it: each long string replaced by its stand-in.
  class Iterator;
  Iterator begin() const;
  Iterator end() const;

 private:
  std::string_view document_;
  std::string marker_;  // the stand-ins' decoded prefix, unique to this reading
  std::vector<Token> tokens_;
};

class JsonLongStrings::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Iterator() = default;
  Iterator(const JsonLongStrings* owner, std::size_t pos) : owner_(owner), pos_(pos) { settle(); }

  const char& operator*() const {
    return in_token_ ? owner_->tokens_[next_].stand_in[offset_] : owner_->document_[pos_];
  }
  Iterator& operator++();
  bool operator==(const Iterator& other) const {
    return pos_ == other.pos_ && in_token_ == other.in_token_ && offset_ == other.offset_;
  }
  bool operator!=(const Iterator& other) const { return !(*this == other); }

 private:
  void settle();  // enters the stand-in of a long string that starts at pos_
  const JsonLongStrings* owner_ = nullptr;
  std::size_t pos_ = 0;     // in the document
  std::size_t next_ = 0;    // the first long string not yet passed
  bool in_token_ = false;   // reading the stand-in of tokens_[next_]
  std::size_t offset_ = 0;  // in that stand-in
};

}  // namespace qn
