// Builds with read-only folders, installed one after another by a normal user (root ignores
// folder modes, so the updates run in a child that has dropped to an unprivileged uid).
#include <sys/stat.h>
#include <unistd.h>

#include "forked_child.h"
#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

class UnprivilegedUpdate : public InstallTest {};

TEST_F(UnprivilegedUpdate, ReadOnlyFoldersNeverBlockTheNextUpdate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another uid";
  // A data directory of the user's own, reachable from the scratch folder.
  fs::create_directories(home());
  ASSERT_EQ(::chown(home().c_str(), kNobody, kNobody), 0);
  fs::permissions(home().parent_path(), fs::perms(0755));

  std::vector<fs::path> builds;
  for (int i = 1; i <= 4; ++i) {
    const std::string version = std::to_string(i);
    if (i == 3) {
      builds.push_back(archive("build3.zip"));
      ASSERT_TRUE(write_zip(builds.back(), {unix_file("quor-nelith", version, 0100755),
                                            unix_file("data/level.pak", version, 0100444)}));
    } else {
      builds.push_back(archive("build" + version + ".tgz"));
      ASSERT_TRUE(write_bytes(builds.back(), gzip_member(tar_bytes({
                                                 tar_file("quor-nelith", version, 0755),
                                                 tar_folder("data", 0555),
                                                 tar_folder("data/deeper", 0),
                                                 tar_file("data/level.pak", version, 0444),
                                             }))));
    }
  }
  // A leftover game.new with a read-only folder too, as a failed earlier run can leave it.
  const std::string outcome = as_nobody([&]() -> std::string {
    fs::create_directories(home() / "game.new" / "stuck");
    write_bytes(home() / "game.new" / "stuck" / "file", "left over");
    ::chmod((home() / "game.new" / "stuck").c_str(), 0);
    for (const auto& build : builds) {
      if (auto done = unpack_build(build); !done) return build.filename().string() + ": " + done.error();
      if (fs::exists(home() / "game.old")) return build.filename().string() + ": game.old left behind";
      if (fs::exists(home() / "game.new")) return build.filename().string() + ": game.new left behind";
    }
    return "";
  });
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(read_bytes(game_exe()), "4");
  const Tree expected = {
      {"quor-nelith", "file 755 4"},
      {"data", "dir 555"},
      {"data/deeper", "dir 0"},
      {"data/level.pak", "file 444 4"},
  };
  EXPECT_EQ(read_tree(game_dir()), expected);
  // Let the fixture remove what the user could not.
  ::chmod((game_dir() / "data").c_str(), 0755);
  ::chmod((game_dir() / "data" / "deeper").c_str(), 0755);
}

}  // namespace
}  // namespace qn::test
