#pragma once
// Everything the window shell needs to open the application's windows and serve its page. The
// application fills it once at start-up; the shell owns it, read-only, for the life of the process.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/shell/asset_table.h"
#include "platform/shell/permission_set.h"
#include "platform/shell/window_icon.h"
#include "platform/shell/window_settings.h"

namespace qn {

/// How the application names itself towards the system and its page.
struct ShellIdentity {
  std::string_view product_name;       // the application's name (also the page's app:name)
  std::string_view package_name;       // the program's name
  std::string_view version;            // the page's app:version
  std::string_view bundle_identifier;  // the page's app:identifier
};

/// The application's version as numbers, as a WebDriver session is told it.
struct ShellVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

/// The application's fixed settings.
struct ShellConfig {
  ShellIdentity identity;
  std::vector<WindowSettings> windows;  // opened in this order
  std::string_view csp;                 // the policy of HTML pages, before the page's own hashes
};

/// The whole of what the shell is given.
struct ShellContext {
  ShellConfig config;
  ShellVersion version;
  AssetTable assets;
  WindowIcon default_window_icon;
  PermissionSet permissions;
  std::vector<std::string_view> bridge_scripts;  // injected into every page before its own scripts
};

}  // namespace qn
