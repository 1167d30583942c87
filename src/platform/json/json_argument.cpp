#include "platform/json/json_argument.h"

#include "platform/json/json_record_reader.h"

namespace qn {
namespace {

// A container whose values are all skipped.
class SkipAll final : public JsonContainerReader {
 public:
  JsonTarget key(std::string&) override { return {}; }
  JsonTarget element() override { return {}; }
  bool end() override { return true; }
};

// The arguments object: the value of each member named `key` goes to `value`, the rest is skipped.
class ArgumentObject final : public JsonContainerReader {
 public:
  ArgumentObject(std::string_view key, JsonSlot& value) : key_(key), value_(value) {}
  JsonTarget key(std::string& name) override { return {false, name == key_ ? &value_ : nullptr}; }
  JsonTarget element() override { return {true, nullptr}; }
  bool end() override { return true; }

 private:
  std::string_view key_;
  JsonSlot& value_;
};

JsonArgument::Kind kind_of(JsonScalar::Kind kind) {
  switch (kind) {
    case JsonScalar::Kind::null: return JsonArgument::Kind::null;
    case JsonScalar::Kind::boolean: return JsonArgument::Kind::boolean;
    case JsonScalar::Kind::unsigned_integer: return JsonArgument::Kind::unsigned_integer;
    case JsonScalar::Kind::negative_number: return JsonArgument::Kind::negative_number;
    case JsonScalar::Kind::other_number: return JsonArgument::Kind::other_number;
    case JsonScalar::Kind::string: return JsonArgument::Kind::string;
  }
  return JsonArgument::Kind::other_number;
}

}  // namespace

std::string JsonArgument::type_description() const {
  switch (kind) {
    case Kind::missing: return "nothing";
    case Kind::null: return "null";
    case Kind::boolean: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::unsigned_integer: return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::negative_number: return "a negative number";
    case Kind::other_number: return "a floating point number";
    case Kind::string: return "string \"" + text + "\"";
    case Kind::array: return "a sequence";
    case Kind::object: return "a map";
  }
  return "a value";
}

Result<JsonArgument> json_argument(std::string_view document, std::string_view key) {
  JsonArgument found;
  JsonSlot value;
  value.scalar = [&found](JsonScalar& v) {
    found = JsonArgument{};
    found.kind = kind_of(v.kind);
    found.boolean = v.boolean_value;
    found.unsigned_value = v.unsigned_value;
    if (v.kind == JsonScalar::Kind::string) found.text = std::move(*v.text);
    return true;
  };
  value.open = [&found](bool object) -> std::unique_ptr<JsonContainerReader> {
    found = JsonArgument{};
    found.kind = object ? JsonArgument::Kind::object : JsonArgument::Kind::array;
    return std::make_unique<SkipAll>();
  };
  JsonSlot root;
  root.scalar = [](JsonScalar&) { return true; };
  root.open = [&](bool object) -> std::unique_ptr<JsonContainerReader> {
    if (!object) return std::make_unique<SkipAll>();
    return std::make_unique<ArgumentObject>(key, value);
  };
  if (auto read = json_read(document, root); !read) return fail(read.error());
  return found;
}

Result<JsonArgument> json_typed_argument(std::string_view document, std::string_view command, std::string_view key,
                                         JsonArgument::Kind kind) {
  Result<JsonArgument> value = json_argument(document, key);
  if (!value || value->kind == JsonArgument::Kind::missing) {
    return fail("command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (value->kind != kind) {
    const char* expected = kind == JsonArgument::Kind::boolean ? "a boolean" : "a string";
    return fail("invalid type: " + value->type_description() + ", expected " + expected);
  }
  return value;
}

}  // namespace qn
