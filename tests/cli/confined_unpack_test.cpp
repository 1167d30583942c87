// The unpack's confined child through the built launcher's --update: hostile archives end with an
// error line and exit 1, leave no "game.new" and keep the installed game and state.json, within
// the memory goal (the launcher's and its child's peak resident memory, measured with wait4).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "installed_game.h"
#include "support/tar_builder.h"
#include "support/zip_builder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

constexpr long kMemoryGoalKb = 64 * 1024;

class ConfinedUnpack : public test::InstalledGame {};

TEST_F(ConfinedUnpack, SparseMapBombsFailCleanlyWithinTheMemoryGoal) {
  // A sanitizer's shadow memory leaves the child no limit that could hold.
  if (!test::measures_memory()) GTEST_SKIP() << "the memory limit does not apply under a sanitizer";
  struct Case {
    const char* what;
    std::size_t regions;
    test::TarSparseMap format;
  };
  // Each would need well over 100 MiB if its map were held whole.
  const Case cases[] = {
      {"GNU sparse 1.0 map of 4 million regions", 4'000'000, test::TarSparseMap::pax_1_0},
      {"old GNU sparse chain of 3 million regions", 3'000'000, test::TarSparseMap::old_gnu},
  };
  for (const auto& c : cases) {
    const std::string archive = test::gzip_member(test::tar_sparse_map_bomb("quor-nelith", c.regions, c.format));
    publish(archive);
    // Twice: the archive stays in downloads and is used again, with the same clean failure.
    for (const int round : {1, 2}) {
      const auto r = update();
      const std::string what = std::string(c.what) + ", round " + std::to_string(round);
      EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
      EXPECT_TRUE(last_error_line(r.err).starts_with("error: Bad archive: ")) << what << "\n" << r.err;
      expect_nothing_changed(what);
      std::cout << "[ memory ] " << c.what << " (" << archive.size() / 1024 << " KiB): peak " << r.peak_rss_kb / 1024
                << " MiB, goal 64 MiB: " << r.err;
      EXPECT_LE(r.peak_rss_kb, kMemoryGoalKb) << what;
    }
  }
}

TEST_F(ConfinedUnpack, TheExecutableMustBeARegularFileInsideTheBuild) {
  struct Case {
    const char* what;
    std::vector<test::TarItem> items;
    bool installs;
  };
  const Case cases[] = {
      {"a regular file", {test::tar_file("quor-nelith", "#!/bin/sh\n", 0755)}, true},
      {"a link to a file inside",
       {test::tar_file("bin/game", "#!/bin/sh\n", 0755), test::tar_symlink("quor-nelith", "bin/game")}, true},
      {"missing", {test::tar_file("other", "x")}, false},
      {"a folder", {test::tar_folder("quor-nelith"), test::tar_file("quor-nelith/inner", "x")}, false},
      {"a link to a file outside", {test::tar_symlink("quor-nelith", "/bin/sh")}, false},
      {"a link climbing out", {test::tar_symlink("quor-nelith", "../state.json")}, false},
      {"a link to a missing file", {test::tar_symlink("quor-nelith", "missing")}, false},
      {"a link to a folder inside", {test::tar_folder("bin"), test::tar_symlink("quor-nelith", "bin")}, false},
  };
  for (const auto& c : cases) {
    reset();
    publish(test::gzip_member(test::tar_bytes(c.items)));
    const auto r = update();
    if (c.installs) {
      EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
      EXPECT_EQ(test::read_bytes(home_ / "game" / "quor-nelith"), "#!/bin/sh\n") << c.what;
    } else {
      EXPECT_EQ(r.err, "error: The download has no quor-nelith\n") << c.what;
      EXPECT_EQ(r.exit_code, 1) << c.what;
      expect_nothing_changed(c.what);
    }
  }
}

TEST_F(ConfinedUnpack, TheChildsRoleIsRefusedToAnyoneButTheLauncher) {
  fs::create_directories(home_ / "game.new");
  // From a shell: the right parent (this test), but not the descriptors the launcher passes.
  for (const std::string job : {"unpack-tar", "unpack-zip", "prepare", "clean", "other"}) {
    test::ProcessOptions o;
    o.args = {QN_LAUNCHER_PATH, "--confined-unpack-child", job, std::to_string(::getpid())};
    o.env["QUOR_NELITH_HOME"] = home_.string();
    const auto r = test::run_process(o);
    EXPECT_EQ(r.exit_code, 2) << job;
    EXPECT_EQ(r.err, "this role is internal to the launcher\n") << job;
    EXPECT_EQ(r.out, "") << job;
    EXPECT_TRUE(fs::exists(home_ / "game.new")) << job;
  }
}

}  // namespace
}  // namespace qn
