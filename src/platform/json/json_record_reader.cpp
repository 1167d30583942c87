#include "platform/json/json_record_reader.h"

#include <nlohmann/json.hpp>

#include "platform/json/json_long_strings.h"

namespace qn {
namespace {

// The float type of the reading pass. The parser turns every number that is not a 64-bit
// integer into a float and stops at one that overflows a double (1e400, a 401-digit integer),
// though it is well-formed JSON. No slot takes a float's value, so it always reads as finite.
struct AnyFloat {
  double value = 0;
  AnyFloat(double v = 0) : value(v) {}    // NOLINT: the parser builds it from 0
  operator double&() { return value; }    // the parser's strtod target
  operator double() const { return 0.0; }  // the parser's finiteness test
};

using SaxJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, AnyFloat>;

// Hands each SAX event to the reader of the innermost open container; a value that no slot
// wants is skipped by counting depth. The parser itself keeps one bit per open container.
class Pass final : public nlohmann::json_sax<SaxJson> {
 public:
  Pass(JsonSlot& root, const JsonLongStrings& long_strings) : root_(root), long_strings_(long_strings) {}
  std::string error;

  bool null() override {
    JsonScalar s;
    return scalar(s);
  }
  bool boolean(bool value) override {
    JsonScalar s{JsonScalar::Kind::boolean};
    s.boolean_value = value;
    return scalar(s);
  }
  bool number_integer(number_integer_t) override {  // only numbers written with a minus sign
    JsonScalar s{JsonScalar::Kind::negative_number};
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonScalar s{JsonScalar::Kind::unsigned_integer, value};
    return scalar(s);
  }
  bool number_float(number_float_t, const string_t& written) override {
    // A run of digits too long for 64 bits arrives here too; it is no unsigned integer either.
    JsonScalar s{written.starts_with('-') ? JsonScalar::Kind::negative_number : JsonScalar::Kind::other_number};
    return scalar(s);
  }
  bool string(string_t& text) override {
    JsonScalar s{JsonScalar::Kind::string, 0, &text};
    return scalar(s);
  }
  bool binary(binary_t&) override { return reject("binary value"); }
  bool start_object(std::size_t) override { return start(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_object() override { return finish(); }
  bool end_array() override { return finish(); }
  bool key(string_t& key) override {
    if (skip_depth_ > 0) return true;
    take_long_string(key);
    pending_ = open_.back()->key(key);
    return pending_.reject ? reject("duplicate field `" + key + "`") : true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return reject(ex.what());
  }

 private:
  JsonSlot& root_;
  const JsonLongStrings& long_strings_;
  std::vector<std::unique_ptr<JsonContainerReader>> open_;  // as deep as the records nest, no deeper
  std::vector<bool> in_array_;                              // per open reader: an array, not an object
  std::size_t skip_depth_ = 0;                              // open containers inside a skipped value
  JsonTarget pending_;                                      // the target chosen by the last key

  // A long string arrives as its stand-in; a key or a slot that is read gets the real text.
  void take_long_string(std::string& text) {
    if (const long index = long_strings_.index_of(text); index >= 0) {
      text = long_strings_.decode(static_cast<std::size_t>(index));
    }
  }

  bool reject(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // Where the value that starts now goes.
  JsonTarget target() {
    if (open_.empty()) return {false, &root_};
    return in_array_.back() ? open_.back()->element() : pending_;
  }

  bool scalar(JsonScalar& value) {
    if (skip_depth_ > 0) return true;
    const JsonTarget t = target();
    if (t.reject) return reject("too many elements");
    if (t.slot == nullptr) return true;
    if (value.kind == JsonScalar::Kind::string) take_long_string(*value.text);
    if (!t.slot->scalar || !t.slot->scalar(value)) return reject("invalid type");
    return true;
  }

  bool start(bool object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const JsonTarget t = target();
    if (t.reject) return reject("too many elements");
    if (t.slot == nullptr) {
      skip_depth_ = 1;
      return true;
    }
    auto reader = t.slot->open ? t.slot->open(object) : nullptr;
    if (!reader) return reject(object ? "invalid type: a map" : "invalid type: a sequence");
    open_.push_back(std::move(reader));
    in_array_.push_back(!object);
    return true;
  }

  bool finish() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const bool ok = open_.back()->end();
    open_.pop_back();
    in_array_.pop_back();
    return ok ? true : reject("missing field or too few elements");
  }
};

}  // namespace

JsonRecordReader::JsonRecordReader(std::vector<JsonField> fields, bool object, std::size_t min_elements)
    : fields_(std::move(fields)), seen_(fields_.size(), false), object_(object), min_elements_(min_elements) {}

JsonTarget JsonRecordReader::key(std::string& key) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (key != fields_[i].key) continue;
    if (seen_[i]) return {true, nullptr};
    seen_[i] = true;
    return {false, &fields_[i].slot};
  }
  return {false, nullptr};
}

JsonTarget JsonRecordReader::element() {
  if (object_ || elements_ >= fields_.size()) return {true, nullptr};
  seen_[elements_] = true;
  return {false, &fields_[elements_++].slot};
}

bool JsonRecordReader::end() {
  if (!object_ && elements_ < min_elements_) return false;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen_[i]) return false;
  }
  return true;
}

JsonTarget JsonMapReader::key(std::string& key) {
  current_ = entry_(key);
  return {false, &current_};
}

JsonSlot json_record_slot(std::function<std::vector<JsonField>()> fields, std::size_t min_elements) {
  JsonSlot slot;
  slot.open = [fields = std::move(fields), min_elements](bool object) -> std::unique_ptr<JsonContainerReader> {
    return std::make_unique<JsonRecordReader>(fields(), object, min_elements);
  };
  return slot;
}

JsonSlot json_string_slot(std::string& out) {
  JsonSlot slot;
  slot.scalar = [&out](JsonScalar& v) {
    if (v.kind != JsonScalar::Kind::string) return false;
    out = std::move(*v.text);
    return true;
  };
  return slot;
}

JsonSlot json_optional_string_slot(std::optional<std::string>& out) {
  JsonSlot slot;
  slot.scalar = [&out](JsonScalar& v) {
    if (v.kind == JsonScalar::Kind::null) {
      out.reset();
      return true;
    }
    if (v.kind != JsonScalar::Kind::string) return false;
    out = std::move(*v.text);
    return true;
  };
  return slot;
}

JsonSlot json_u64_slot(std::uint64_t& out) {
  JsonSlot slot;
  slot.scalar = [&out](JsonScalar& v) {
    if (v.kind != JsonScalar::Kind::unsigned_integer) return false;
    out = v.unsigned_value;
    return true;
  };
  return slot;
}

Status json_read(std::string_view document, JsonSlot& root) {
  if (document.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the value");
  // The parser takes a NUL byte for the end of its input; it never belongs to a JSON document.
  if (document.find('\0') != std::string_view::npos) return fail("a NUL byte in the document");
  const JsonLongStrings long_strings(document);
  Pass pass(root, long_strings);
  bool ok = false;
  try {
    ok = SaxJson::sax_parse(long_strings.begin(), long_strings.end(), &pass, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  if (!ok) return fail(pass.error.empty() ? std::string("invalid JSON") : pass.error);
  return {};
}

}  // namespace qn
