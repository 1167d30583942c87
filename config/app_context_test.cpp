/*
 * Pins the built context to fixed values: the identity texts and parsed version, and the single
 * main window with its sizes and flags. It also checks the policy, switches, permission count and
 * bridge script, what shell_context hands on, and the pixels of the default window icon. Each test
 * builds its own context from the embedded asset table, so the tests share no state and their
 * order does not matter.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace qn {
namespace {

TEST(AppContext, IdentityAndVersion) {
  const AppIdentity id = app_identity();
  EXPECT_EQ(id.product_name, "Quor Nelith Launcher");
  EXPECT_EQ(id.package_name, "quor-nelith-launcher");
  EXPECT_EQ(id.version, "0.1.711");
  EXPECT_EQ(id.bundle_identifier, "com.quornelith.launcher");
  EXPECT_EQ(launcher_version(), "0.1.711");

  const AppContext context = build_context(embedded_asset_table());
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 711, "", ""}));
  EXPECT_EQ(context.package.product_name, "Quor Nelith Launcher");
  EXPECT_EQ(context.package.package_name, "quor-nelith-launcher");
  EXPECT_EQ(context.package.authors, "");
}

TEST(AppContext, HoldsTheOneWindowMain) {
  const AppContext context = build_context(embedded_asset_table());
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowSettings& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.entry_page, "index.html");
  EXPECT_EQ(w.title, "Quor Nelith");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 620.0);
  EXPECT_EQ(w.min_width, 820.0);
  EXPECT_EQ(w.min_height, 520.0);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito);
}

TEST(AppContext, PolicySwitchesPermissionsAndBridge) {
  const AppContext context = build_context(embedded_asset_table());
  EXPECT_EQ(context.config.security.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'");
  // 91 is the length of the policy text, so any edit to content_security_policy must change this
  // count too.
  EXPECT_EQ(content_security_policy.size(), 91u);
  EXPECT_TRUE(context.config.switches.script_bridge);
  EXPECT_FALSE(context.config.switches.identifier_as_app_id);
  // 97 is the number of operations main_window_permissions grants; it moves whenever the catalog
  // or a module's default set changes.
  EXPECT_EQ(context.permissions.allowed.size(), 97u);
  ASSERT_EQ(context.bridge_scripts.size(), 1u);
  EXPECT_EQ(context.bridge_scripts[0], shell_bridge_script());
  EXPECT_EQ(context.config.packaging.frontend_dist, "../ui");
  EXPECT_EQ(context.config.packaging.icons.size(), 5u);
}

TEST(AppContext, TheShellIsGivenTheLaunchersSettings) {
  const AppContext context = build_context(embedded_asset_table());
  // shell_context takes its argument by value and moves parts out of it, so context is copied here
  // and stays whole for the comparisons below.
  const ShellContext shell = shell_context(context);
  EXPECT_EQ(shell.config.identity.product_name, "Quor Nelith Launcher");
  EXPECT_EQ(shell.config.identity.package_name, "quor-nelith-launcher");
  EXPECT_EQ(shell.config.identity.version, "0.1.711");
  EXPECT_EQ(shell.config.identity.bundle_identifier, "com.quornelith.launcher");
  EXPECT_EQ(shell.version.major, 0u);
  EXPECT_EQ(shell.version.minor, 1u);
  EXPECT_EQ(shell.version.patch, 711u);
  EXPECT_EQ(shell.config.csp, content_security_policy);
  ASSERT_EQ(shell.config.windows.size(), 1u);
  const WindowSettings& w = shell.config.windows[0];
  EXPECT_EQ(std::tuple(w.label, w.entry_page, w.title, w.width, w.height, w.min_width, w.min_height, w.centered),
            std::tuple("main", "index.html", "Quor Nelith", 1000.0, 620.0, 820.0, 520.0, true));
  // Equal data pointers show that the shell's table refers to the same entries storage as the
  // context's, which is more than equal contents.
  EXPECT_EQ(shell.assets.entries.data(), context.assets.entries.data());
  EXPECT_EQ(shell.default_window_icon.rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(shell.default_window_icon.width, 32u);
  EXPECT_EQ(shell.permissions.allowed.size(), 97u);
  EXPECT_EQ(shell.permissions.manifests.size(), context.permissions.manifests.size());
  EXPECT_EQ(shell.bridge_scripts, std::vector<std::string_view>{shell_bridge_script()});
}

TEST(WindowIcon, CornersAreCutOffAndEverythingElseIsOpaque) {
  const WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Index of the alpha byte of pixel (x, y) in the row-major RGBA buffer, with four bytes per
  // pixel and 32 pixels per row. Pixel (1, 2) gives (2*32+1)*4+3 = 263.
  auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<std::size_t>(y) * 32 + x) * 4 + 3]; };
  int transparent = 0, opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // dy and dx are the distances to the nearest edges, so one test covers all four corners. A
      // pixel is cut within 2 rows and 4 columns, or 4 rows and 2 columns, of a corner: (3, 0) is
      // cut, (3, 2) is not.
      const int dy = std::min(y, 31 - y), dx = std::min(x, 31 - x);
      const bool cut = (dy < 2 && dx < 4) || (dy < 4 && dx < 2);
      EXPECT_EQ(alpha(x, y), cut ? 0 : 255) << x << "," << y;
      (alpha(x, y) == 0 ? transparent : opaque) += (alpha(x, y) == 0 || alpha(x, y) == 255);
    }
  }
  // Per corner the 2x4 and 4x2 rectangles overlap in 2x2, giving 8+8-4 = 12 cut pixels and 48 in
  // all, with the other 976 of 1024 opaque. Only alpha values of exactly 0 or 255 are counted, so
  // a half-transparent pixel would lower these totals.
  EXPECT_EQ(transparent, 48);
  EXPECT_EQ(opaque, 976);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Not a flat square: the mark has more than a couple of colours.
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Packs red, green and blue into one integer per pixel, leaving alpha out, so the set counts
    // distinct colours.
    colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
  }
  EXPECT_GT(colours.size(), 8u);
}

}  // namespace
}  // namespace qn
