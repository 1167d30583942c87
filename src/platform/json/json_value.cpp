/*
 * Parses a JSON document through nlohmann's SAX callbacks into a JsonValue tree, so repeated
 * object keys stay as separate members in order and each number keeps the kind of form it was
 * written in. TreeBuilder holds a stack of open containers and a stack of pending member keys;
 * each finished value joins the innermost open container or becomes the root. json_parse refuses a
 * byte-order mark, runs the strict parse and turns any error into text.
 */
#include "platform/json/json_value.h"

#include <nlohmann/json.hpp>

namespace qn {
namespace {

// Builds a JsonValue tree from nlohmann's SAX events, keeping duplicate keys and number forms.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::string error;

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Bool;
    j.boolean = v;
    return add(std::move(j));
  }
  bool number_integer(number_integer_t) override {
    // Only written with a minus sign (the unsigned callback takes the rest).
    JsonValue j;
    // The integer itself is dropped, so a Negative value keeps unsigned_value at 0.
    j.kind = JsonValue::Kind::Negative;
    return add(std::move(j));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Unsigned;
    j.unsigned_value = v;
    return add(std::move(j));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    JsonValue j;
    // A plain run of digits that did not fit 64 bits still arrives here; it is no u64 either.
    j.kind = (!raw.empty() && raw[0] == '-') ? JsonValue::Kind::Negative : JsonValue::Kind::Fraction;
    return add(std::move(j));
  }
  bool string(string_t& v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::String;
    j.text = std::move(v);
    return add(std::move(j));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Object;
    return open(std::move(j));
  }
  // Keys form a stack rather than one variable: in {"a":{"b":1}} the key a waits under b until the
  // inner object closes and is added under it.
  bool key(string_t& k) override {
    pending_keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Array;
    return open(std::move(j));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::vector<JsonValue> stack_;
  std::vector<std::string> pending_keys_;

  // With no open container the value is the document's root; the outermost container reaches here
  // through close().
  bool add(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    JsonValue& parent = stack_.back();
    if (parent.kind == JsonValue::Kind::Array) {
      parent.items.push_back(std::move(v));
    } else {
      // An object parent's key was pushed by key() just before this value; popping it keeps the
      // keys in step with the nesting.
      parent.members.emplace_back(std::move(pending_keys_.back()), std::move(v));
      pending_keys_.pop_back();
    }
    return true;
  }
  bool open(JsonValue v) {
    stack_.push_back(std::move(v));
    return true;
  }
  bool close() {
    JsonValue done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }
};

}  // namespace

// Bool, Unsigned and String put their value in the text, e.g. the value 7 gives integer `7`; the
// last return covers a kind outside the listed ones.
std::string JsonValue::type_description() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::Negative: return "a negative number";
    case Kind::Fraction: return "a floating point number";
    case Kind::String: return "string \"" + text + "\"";
    case Kind::Array: return "a sequence";
    case Kind::Object: return "a map";
  }
  return "a value";
}

Result<JsonValue> json_parse(std::string_view document) {
  if (document.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the value");
  TreeBuilder builder;
  bool ok = false;
  try {
    // strict makes any text after the one value an error, and with ignore_comments false a comment
    // is a syntax error too.
    ok = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  // parse_error fills builder.error; a stop with no message, as when a callback returns false,
  // gets the generic text.
  if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

}  // namespace qn
