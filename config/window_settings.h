#pragma once
// The settings of the launcher's one window. Only label, entry page, title, size, minimum size
// and centring are the launcher's own choices; the rest keep the shell's defaults.
#include "platform/shell/window_settings.h"

namespace qn {

/// The window "main": 1000 x 620, at least 820 x 520, centred, titled "Quor Nelith".
constexpr WindowSettings main_window_settings() {
  WindowSettings w;
  w.label = "main";
  w.entry_page = "index.html";
  w.title = "Quor Nelith";
  w.width = 1000;
  w.height = 620;
  w.min_width = 820;
  w.min_height = 520;
  w.centered = true;
  return w;
}

}  // namespace qn
