#pragma once
// Reading records straight from JSON in one streaming pass: no value tree, no recursion. Each
// value of the document goes to a slot (a record's field, a map's entry); values that no slot
// wants are skipped by counting depth, whatever their shape or size.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qn {

/// One JSON value that is not an object or an array, as a slot sees it.
struct JsonScalar {
  enum class Kind { null, boolean, unsigned_integer, negative_number, other_number, string };
  Kind kind = Kind::null;
  std::uint64_t unsigned_value = 0;  // unsigned_integer: written as digits only, within 64 bits
  std::string* text = nullptr;       // string: the unescaped text (valid UTF-8); the slot may take it
  bool boolean_value = false;        // boolean
};

class JsonContainerReader;

/// Where one JSON value goes. A slot without a handler for what arrives rejects the document.
struct JsonSlot {
  /// Takes a scalar; false rejects the document.
  std::function<bool(JsonScalar&)> scalar;
  /// Gives the reader of an object (`object` true) or an array placed here; nullptr rejects.
  std::function<std::unique_ptr<JsonContainerReader>(bool object)> open;
};

/// What a container reader does with the next value: reject the document, skip the value
/// (`slot` null) or hand it to `slot`.
struct JsonTarget {
  bool reject = false;
  JsonSlot* slot = nullptr;
};

/// Reads the members of one JSON object or the elements of one JSON array.
class JsonContainerReader {
 public:
  virtual ~JsonContainerReader() = default;
  /// An object member's key (unescaped); the target of the member's value.
  virtual JsonTarget key(std::string& key) = 0;
  /// The target of the next array element.
  virtual JsonTarget element() = 0;
  /// The container has ended; false rejects the document.
  virtual bool end() = 0;
};

/// One field of a record: its key in the object form, its place in the array form, its slot.
struct JsonField {
  std::string_view key;
  JsonSlot slot;
  bool required = false;  // an absent required field rejects the record; others keep their default
};

/// A record read from an object keyed by its fields' keys (matched exactly, unknown keys skipped
/// with their values, a known key given twice rejected) or from an array of its field values in
/// declaration order, with at least `min_elements` and at most one per field.
class JsonRecordReader final : public JsonContainerReader {
 public:
  JsonRecordReader(std::vector<JsonField> fields, bool object, std::size_t min_elements);
  JsonTarget key(std::string& key) override;
  JsonTarget element() override;
  bool end() override;

 private:
  std::vector<JsonField> fields_;
  std::vector<bool> seen_;
  bool object_;
  std::size_t min_elements_;
  std::size_t elements_ = 0;
};

/// An object read as a map: each member's value goes to the slot that `entry` gives for its name.
class JsonMapReader final : public JsonContainerReader {
 public:
  explicit JsonMapReader(std::function<JsonSlot(std::string name)> entry) : entry_(std::move(entry)) {}
  JsonTarget key(std::string& key) override;
  JsonTarget element() override { return {true, nullptr}; }
  bool end() override { return true; }

 private:
  std::function<JsonSlot(std::string name)> entry_;
  JsonSlot current_;
};

/// A slot for a record that may be given in object or array form (see JsonRecordReader);
/// `fields` is called once the container starts. Scalars, null included, reject.
JsonSlot json_record_slot(std::function<std::vector<JsonField>()> fields, std::size_t min_elements);

/// A slot that takes a JSON string.
JsonSlot json_string_slot(std::string& out);

/// A slot that takes a JSON string, or null for none.
JsonSlot json_optional_string_slot(std::optional<std::string>& out);

/// A slot that takes an unsigned 64-bit integer written as digits only.
JsonSlot json_u64_slot(std::uint64_t& out);

/// Reads one document into `root`: exactly one JSON value with only JSON white space (blank, tab,
/// line feed, carriage return) around it; a byte-order mark, a NUL byte or anything else after
/// the value rejects it. Memory grows with the values that slots keep, not with skipped ones.
/// Fails with the reader's description.
Status json_read(std::string_view document, JsonSlot& root);

}  // namespace qn
