// The reader of a page call's arguments: any bytes, no crash, no leak, no depth too deep; what it
// gives for a key is the value an accepted document holds there.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/json_argument.h"
#include "platform/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view args(reinterpret_cast<const char*>(data), size);
  const auto value = qn::json_argument(args, "which");
  if (!value) return 0;
  if (value->kind == qn::JsonArgument::Kind::string && !qn::is_valid_utf8(value->text)) std::abort();
  // A document accepted once is accepted again, with the same value under the key.
  const auto again = qn::json_argument(args, "which");
  if (!again || again->kind != value->kind || again->text != value->text) std::abort();
  return 0;
}
