// A window module built for another executable: it has the entry but needs a function of the
// launcher's namespace that this executable does not have.
#include <string>
#include <vector>

namespace qn {
int symbol_missing_from_launcher();
}

extern "C" __attribute__((visibility("default"))) int qn_window_main(const std::vector<std::string>&) {
  return qn::symbol_missing_from_launcher();
}
