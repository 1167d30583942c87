#pragma once
// The launcher's application context: identity, window settings, policy, permissions, page files
// and packaging, fixed when the launcher is built and gathered once at start-up in window mode.
#include <string>
#include <string_view>
#include <vector>

#include "config/app_identity.h"
#include "config/asset_table.h"
#include "config/permissions.h"
#include "config/semantic_version.h"
#include "config/window_settings.h"
#include "config/window_icon.h"
#include "platform/shell/shell_context.h"

namespace qn {

/// The policy of every page: only the page's own origin, plus data: images and inline styles.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'";

/// Security settings: the policy and nothing else (no development policy, no extra headers).
struct SecuritySettings {
  std::string_view csp;
  bool rewrite_policy = true;  // the shell adds its own hashes to the policy
};

/// Application switches.
struct AppSwitches {
  bool script_bridge = true;             // the page gets the shell's global bridge object
  bool private_window_interfaces = false;
  bool identifier_as_app_id = false;     // the bundle identifier is not the toolkit's app id
};

/// Size and position of a window of the disk image.
struct DiskImageLayout {
  int width = 660;
  int height = 400;
  int app_x = 180, app_y = 170;
  int applications_x = 480, applications_y = 170;
};

/// Used only when the application is packaged; never read at run time.
struct PackagingSettings {
  std::string_view frontend_dist = "../ui";
  std::vector<std::string_view> icons;
  std::string_view minimum_macos_version = "10.13";
  DiskImageLayout disk_image;
  std::string_view ios_minimum_system_version = "15.0";
  std::string_view rpm_release = "1";
};

/// The configuration part of the context.
struct AppConfig {
  AppIdentity identity;
  std::vector<WindowSettings> windows;  // exactly one: "main"
  SecuritySettings security;
  AppSwitches switches;
  PackagingSettings packaging;
};

/// What the package says about itself; the version parsed.
struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

/// How the page talks to the back end: directly, with no isolation layer.
enum class PagePattern { plain };

/// The whole context; read-only once built, owned by the shell for the life of the process.
struct AppContext {
  AppConfig config;
  AssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  PagePattern pattern = PagePattern::plain;
  PermissionSet permissions;
  std::vector<std::string_view> bridge_scripts;  // injected into every page before its own scripts
};

/// Builds the context around `assets`; reads no file, environment variable or argument.
AppContext build_context(AssetTable assets);

/// What the window shell is given of `context`: names, windows, policy, version numbers, page
/// files, icon, permissions and bridge scripts.
ShellContext shell_context(AppContext context);

/// The launcher's own version as text ("0.1.711").
std::string launcher_version();

/// The shell's bridge script, built into the binary.
std::string_view shell_bridge_script();

}  // namespace qn
