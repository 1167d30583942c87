#pragma once
// How the shell creates a window: every setting with the shell's default.
#include <string_view>

namespace qn {

/// How one window is created.
struct WindowSettings {
  std::string_view label;
  std::string_view entry_page;  // a path of the asset table, without the leading "/"
  std::string_view title;
  double width = 800;   // inner size in logical pixels
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  bool centered = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_enabled = true;
  bool allow_link_preview = true;
};

}  // namespace qn
