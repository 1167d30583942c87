/*
 * Tests check_result and its JSON: key order and escaping, the update decision across build,
 * executable, state and version cases, and when a launcher update is reported.
 */
#include "main/commands/check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qn {
namespace {

// Builds a manifest at `version` with a game build under macos-universal, the key these tests
// expect platform_build to find. A nullopt size leaves no game build.
Manifest release(std::string version, std::optional<std::uint64_t> build_size = 1048576) {
  Manifest m;
  m.version = std::move(version);
  if (build_size) m.game["macos-universal"] = Artifact{"game.zip", "https://x/game.zip", *build_size, "ab"};
  return m;
}

TEST(CheckResult, KeysInOrderWithoutBlanks) {
  EXPECT_EQ(check_result_json(check_result(release("2.0"), std::nullopt, false, "0.1.711")),
            R"({"latestVersion":"2.0","publishedAt":null,"downloadSize":1048576,"gameAvailable":true,)"
            R"("updateAvailable":true,"launcherUpdate":null})");
  // The quote and newline check escaping. A size of 0 still prints as 0, not null. Installed 1.4.0
  // against latest 1.4.0"x gives no update.
  Manifest m = release("1.4.0\"x", 0);
  m.published_at = "yesterday\n";
  m.launcher = LauncherRelease{"0.1.712", {}};
  EXPECT_EQ(check_result_json(check_result(m, std::string("1.4.0"), true, "0.1.711")),
            R"({"latestVersion":"1.4.0\"x","publishedAt":"yesterday\n","downloadSize":0,"gameAvailable":true,)"
            R"("updateAvailable":false,"launcherUpdate":"0.1.712"})");
}

struct UpdateCase {
  const char* name;
  const char* latest;
  bool has_build;
  std::optional<std::string> installed;
  bool game_present;
  bool update_available;
};

TEST(CheckResult, UpdateAvailable) {
  // Each row gives a name, the latest version, whether a build exists, the recorded version,
  // whether the executable exists and the expected update_available.
  const UpdateCase cases[] = {
      {"no build", "9.0", false, std::nullopt, false, false},
      {"no build, installed", "9.0", false, "1.0", true, false},
      {"build, no executable", "1.0", true, "1.0", false, true},
      {"build, executable, no state", "1.0", true, std::nullopt, true, true},
      {"same version written shorter", "1.2", true, "1.2.0", true, false},
      {"newer", "1.2.1", true, "1.2.0", true, true},
      {"pre-release of the installed one", "1.2.0-rc1", true, "1.2.0", true, false},
      {"older: no downgrade", "1.1.9", true, "1.2.0", true, false},
  };
  for (const UpdateCase& c : cases) {
    const CheckResult r =
        check_result(release(c.latest, c.has_build ? std::optional<std::uint64_t>(5) : std::nullopt), c.installed,
                     c.game_present, "0.1.711");
    EXPECT_EQ(r.update_available, c.update_available) << c.name;
    EXPECT_EQ(r.game_available, c.has_build) << c.name;
    EXPECT_EQ(r.download_size, c.has_build ? std::optional<std::uint64_t>(5) : std::nullopt) << c.name;
  }
}

TEST(CheckResult, LauncherUpdateOnlyWhenNewerThanOurs) {
  // Each pair is the manifest's launcher version and the expected launcher_update against our
  // 0.1.711. Equal or older gives nothing; a newer pre-release and a v-prefixed newer version are
  // reported verbatim.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0.1.711", std::nullopt},
      {"0.1.710", std::nullopt},
      {"0.1.712", "0.1.712"},
      {"0.2.0-beta", "0.2.0-beta"},
      {"v0.1.712", "v0.1.712"},
  };
  for (const auto& [version, expected] : cases) {
    Manifest m = release("1.0");
    m.launcher = LauncherRelease{version, {}};
    EXPECT_EQ(check_result(m, std::nullopt, false, "0.1.711").launcher_update, expected) << version;
  }
  // A manifest without a launcher release never reports one.
  EXPECT_EQ(check_result(release("1.0"), std::nullopt, false, "0.1.711").launcher_update, std::nullopt);
}

}  // namespace
}  // namespace qn
