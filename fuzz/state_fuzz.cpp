// The state.json reader: any bytes, no crash, no leak; a State it accepts is written by
// state_text and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state = qn::read_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  const auto again = qn::read_state(qn::state_text(*state));
  if (!again || again->installed_version != state->installed_version || again->installed_file != state->installed_file) {
    std::abort();
  }
  return 0;
}
