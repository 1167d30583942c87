// The one rollback of the swap: when "game.new" cannot become "game", the previous build goes
// back. No file system refuses that rename on demand, so this test binary makes rename(2) fail
// for exactly that pair of paths.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "zip_builder.h"

namespace {

std::string refused_from;
std::string refused_to;
int refused_errno = 0;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  if (refused_errno != 0 && refused_from == from && refused_to == to) {
    errno = refused_errno;
    return -1;
  }
  return real(from, to);
}

namespace qn::test {
namespace {

namespace fs = std::filesystem;

class SwapRollback : public InstallTest {
 protected:
  void TearDown() override {
    refused_errno = 0;
    InstallTest::TearDown();
  }
};

TEST_F(SwapRollback, TheOldBuildGoesBackAndGameNewStays) {
  fs::create_directories(game_dir());
  write_bytes(game_exe(), "old build");
  ASSERT_TRUE(write_zip(archive("b.zip"), {unix_file("quor-nelith", "new", 0100755)}));

  refused_from = (home() / "game.new").string();
  refused_to = game_dir().string();
  refused_errno = EXDEV;
  EXPECT_EQ(unpack_build(archive("b.zip")),
            fail("Couldn't move the new build into place: Invalid cross-device link (os error 18)"));
  EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}}));
  EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"quor-nelith", "file 755 new"}}));
  EXPECT_FALSE(fs::exists(home() / "game.old"));

  // The next unpack clears the leftover first and swaps normally.
  refused_errno = 0;
  ASSERT_EQ(unpack_build(archive("b.zip")), Status{});
  EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 new"}}));
}

}  // namespace
}  // namespace qn::test
