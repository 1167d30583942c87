/*
 * Checks launcher_status_json against one complete expected text. It covers escaping, UTF-8 bytes
 * passed through and null for a missing installed version.
 */
#include "main/commands/status.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(Status, CompactJsonInKeyOrder) {
  LauncherStatus s;
  s.launcher_version = "0.1.711";
  s.platform = "macos-universal";
  // The embedded quote must come out as \" inside the JSON string.
  s.installed_version = "1.2\"3";
  s.game_installed = true;
  s.game_running = false;
  // The two bytes after "p" must pass through unchanged, while the tab must become \t.
  s.data_dir = "/home/p\xC3\xA9/d\t";
  s.site_url = "https://quornelith.com";
  s.install_kind = "macos";
  s.steam_deck = true;
  s.autoplay = true;
  EXPECT_EQ(launcher_status_json(s),
            "{\"launcherVersion\":\"0.1.711\",\"platform\":\"macos-universal\",\"installedVersion\":\"1.2\\\"3\","
            "\"gameInstalled\":true,\"gameRunning\":false,\"dataDir\":\"/home/p\xC3\xA9/d\\t\","
            "\"siteUrl\":\"https://quornelith.com\",\"installKind\":\"macos\",\"steamDeck\":true,\"autoplay\":true,"
            "\"steam\":{\"available\":false,\"added\":false}}");
  // Without an installed version the key keeps its place, and null is followed by the next key's
  // comma.
  s.installed_version.reset();
  EXPECT_NE(launcher_status_json(s).find("\"installedVersion\":null,"), std::string::npos);
}

}  // namespace
}  // namespace qn
