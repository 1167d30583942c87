// The window module's one exported function; the module takes everything else it needs (the HTTP
// client, the install code, the console) from the executable that loads it.
#include <type_traits>

#include "main/window_mode.h"
#include "main/window_module.h"

extern "C" __attribute__((visibility("default"))) int qn_window_main(const std::vector<std::string>& args) {
  return qn::run_window_mode(args);
}

static_assert(std::is_same_v<decltype(&qn_window_main), qn::WindowEntry>);
