// The swap's failures: when "game" cannot become "game.old" nothing changes, and when "game.new"
// cannot become "game" the previous build goes back. No file system refuses those renames on
// demand, so this test binary makes renameat(2) fail for exactly one pair of names.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "zip_builder.h"

namespace {

// "from to error": the rename refused, with that error number.
constexpr const char* kRefusal = "QN_TEST_REFUSED_RENAME";

}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using RenameFn = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "renameat"));
  if (const char* refusal = ::getenv(kRefusal)) {
    char refused_from[64];
    char refused_to[64];
    int error = 0;
    if (std::sscanf(refusal, "%63s %63s %d", refused_from, refused_to, &error) == 3 &&
        std::string(refused_from) == from && std::string(refused_to) == to) {
      errno = error;
      return -1;
    }
  }
  return real(from_dir, from, to_dir, to);
}

namespace qn::test {
namespace {

namespace fs = std::filesystem;

class SwapRollback : public InstallTest {
 protected:
  void TearDown() override {
    ::unsetenv(kRefusal);
    InstallTest::TearDown();
  }
};

TEST_F(SwapRollback, AFailedRenameLeavesTheOldBuildAndKeepsGameNewForTheNextUnpack) {
  struct Case {
    std::string refusal;
    std::string message;
  };
  const Case cases[] = {
      {"game game.old " + std::to_string(EBUSY),
       "Couldn't replace the old build (is the game still running?): Device or resource busy (os error 16)"},
      {"game.new game " + std::to_string(EXDEV),
       "Couldn't move the new build into place: Invalid cross-device link (os error 18)"},
  };
  ASSERT_TRUE(write_zip(archive("b.zip"), {unix_file("quor-nelith", "new", 0100755)}));
  for (const Case& c : cases) {
    fs::remove_all(home());
    fs::create_directories(game_dir());
    write_bytes(game_exe(), "old build");

    ::setenv(kRefusal, c.refusal.c_str(), 1);
    EXPECT_EQ(unpack_build(archive("b.zip")), fail(c.message)) << c.refusal;
    EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}})) << c.refusal;
    EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"quor-nelith", "file 755 new"}})) << c.refusal;
    EXPECT_FALSE(fs::exists(home() / "game.old")) << c.refusal;

    // The next unpack clears the leftover first and swaps normally.
    ::unsetenv(kRefusal);
    ASSERT_EQ(unpack_build(archive("b.zip")), Status{}) << c.refusal;
    EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 new"}})) << c.refusal;
    EXPECT_TRUE(fs::exists(archive("b.zip"))) << c.refusal;
  }
}

}  // namespace
}  // namespace qn::test
