// The one rollback of the swap: when "game.new" cannot become "game", the previous build goes
// back. No file system refuses that rename on demand, so this test binary makes renameat(2) fail
// for exactly that pair of names. The swap runs in the unpack's child, which is this binary
// started again: the refusal reaches it through the environment.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <string>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "zip_builder.h"

namespace {

// "from to what": the rename refused in the unpack's child, `what` being an error number, or
// "kill" (the child is killed there) or "exit" (it ends there without a word).
constexpr const char* kRefusal = "QN_TEST_REFUSED_RENAME";

}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using RenameFn = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "renameat"));
  if (const char* refusal = ::getenv(kRefusal)) {
    char refused_from[64];
    char refused_to[64];
    char what[16];
    if (std::sscanf(refusal, "%63s %63s %15s", refused_from, refused_to, what) == 3 &&
        std::string(refused_from) == from && std::string(refused_to) == to) {
      if (std::string(what) == "kill") ::raise(SIGKILL);
      if (std::string(what) == "exit") ::_exit(1);
      errno = std::atoi(what);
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

TEST_F(SwapRollback, TheOldBuildGoesBackAndGameNewStays) {
  fs::create_directories(game_dir());
  write_bytes(game_exe(), "old build");
  ASSERT_TRUE(write_zip(archive("b.zip"), {unix_file("quor-nelith", "new", 0100755)}));

  ::setenv(kRefusal, ("game.new game " + std::to_string(EXDEV)).c_str(), 1);
  EXPECT_EQ(unpack_build(archive("b.zip")),
            fail("Couldn't move the new build into place: Invalid cross-device link (os error 18)"));
  EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}}));
  EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"quor-nelith", "file 755 new"}}));
  EXPECT_FALSE(fs::exists(home() / "game.old"));

  // The next unpack clears the leftover first and swaps normally.
  ::unsetenv(kRefusal);
  ASSERT_EQ(unpack_build(archive("b.zip")), Status{});
  EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 new"}}));
}

TEST_F(SwapRollback, AChildThatEndsWithoutAResultIsABadArchiveAndLeavesTheOldBuild) {
  struct Case {
    const char* refusal;
    const char* message;
  };
  const Case cases[] = {
      {"game game.old kill", "Bad zip: the unpack ended without a result (killed by signal 9 (Killed))"},
      {"game.new game kill", "Bad zip: the unpack ended without a result (killed by signal 9 (Killed))"},
      {"game.new game exit", "Bad zip: the unpack ended without a result (exit status 1)"},
  };
  ASSERT_TRUE(write_zip(archive("b.zip"), {unix_file("quor-nelith", "new", 0100755)}));
  for (const auto& c : cases) {
    fs::create_directories(game_dir());
    write_bytes(game_exe(), "old build");
    ::setenv(kRefusal, c.refusal, 1);
    EXPECT_EQ(unpack_build(archive("b.zip")), fail(c.message)) << c.refusal;
    ::unsetenv(kRefusal);
    // The unpacked build is cleared away and a build moved aside comes back.
    EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 644 old build"}})) << c.refusal;
    EXPECT_TRUE(fs::exists(archive("b.zip"))) << c.refusal;
  }
}

}  // namespace
}  // namespace qn::test
