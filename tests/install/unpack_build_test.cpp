// The archive kinds, the executable check and the swap of "game.new" into "game".
#include <sys/stat.h>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Calls unpack_build directly in this process, against the data directory that InstallTest
// prepares.
class UnpackBuild : public InstallTest {
 protected:
  // A valid build archive of the kind its name asks for.
  fs::path build_archive(const std::string& name, const std::string& content = kGame) {
    const auto path = archive(name);
    // The name is lower-cased so that "build.ZIP" gets a zip while "build.TGZ" or "build.Tar.Gz"
    // get a gzip'd tar. Zip entries carry the file-type bits in their mode (0100755); tar entries
    // carry only 0755.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".zip")) {
      EXPECT_TRUE(write_zip(path, {unix_file("quor-nelith", content, 0100755)}));
    } else {
      EXPECT_TRUE(write_bytes(path, gzip_member(tar_bytes({tar_file("quor-nelith", content, 0755)}))));
    }
    return path;
  }

  // Writes the executable as "old build" with mode 644 under the umask of 022, next to an empty
  // folder. old_build() is the read_tree picture of this, and tests compare against it to show
  // that a failure left "game" untouched.
  void install_old_build() {
    fs::create_directories(game_dir() / "saves-are-elsewhere");
    write_bytes(game_exe(), "old build");
  }

  Tree old_build() const { return {{"quor-nelith", "file 644 old build"}, {"saves-are-elsewhere", "dir 755"}}; }
};

TEST(ArchiveKind, IsChosenByTheEndingOfTheLowerCasedPath) {
  struct Case {
    const char* path;
    std::optional<ArchiveKind> kind;
  };
  // Only the very end of the whole path counts: "dir.zip/c.tgz" is a tar_gz, while "b.zip/",
  // "b.zip.part" and a bare "zip" have no accepted ending.
  const Case cases[] = {
      {"a/build.zip", ArchiveKind::zip},      {"BUILD.ZIP", ArchiveKind::zip},
      {"b.Tar.Gz", ArchiveKind::tar_gz},      {"b.tar.gz", ArchiveKind::tar_gz},
      {"c.TGZ", ArchiveKind::tar_gz},         {"dir.zip/c.tgz", ArchiveKind::tar_gz},
      {"b.tar", std::nullopt},                {"b.tar.bz2", std::nullopt},
      {"b.gz", std::nullopt},                 {"b.dmg", std::nullopt},
      {"zip", std::nullopt},                  {"build", std::nullopt},
      {"b.zip/", std::nullopt},               {"b.zip.part", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_kind(c.path), c.kind) << c.path;
}

TEST_F(UnpackBuild, UnpacksEveryAcceptedEnding) {
  // Each unpack replaces the previous build, so the tree holds only the latest file. Its 755 mode
  // shows that the executable bit survives both archive kinds.
  for (const std::string name : {"build.ZIP", "build.Tar.Gz", "build.TGZ"}) {
    ASSERT_EQ(unpack_build(build_archive(name, "from " + name)), Status{}) << name;
    EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 755 from " + name}})) << name;
    EXPECT_TRUE(fs::exists(archive(name))) << "the archive is never touched";
  }
}

TEST_F(UnpackBuild, RefusesOtherEndingsWithoutLeavingGameNew) {
  install_old_build();
  for (const std::string name : {"build.tar", "build.tar.bz2", "build.gz", "build"}) {
    const auto path = archive(name);
    write_bytes(path, "whatever");
    EXPECT_EQ(unpack_build(path), fail("Don't know how to unpack " + path.string())) << name;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << name;
    EXPECT_EQ(read_tree(game_dir()), old_build()) << name;
  }
}

// The data directory would sit below a regular file, so creating it fails with ENOTDIR before the
// ".tar" ending could be refused.
TEST_F(UnpackBuild, AnUnwritableDataDirectoryFailsBeforeTheKindIsLookedAt) {
  write_bytes(outside() / "a-file", "x");
  ::setenv("QUOR_NELITH_HOME", (outside() / "a-file" / "home").c_str(), 1);
  const auto path = archive("build.tar");
  write_bytes(path, "whatever");
  EXPECT_EQ(unpack_build(path), fail("Not a directory (os error 20)"));
}

TEST_F(UnpackBuild, NeedsTheExecutableAtTheTopLevel) {
  install_old_build();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;
    const char* name;
  };
  // None of these archives has a usable top-level "quor-nelith": one is nested in a folder, two
  // are empty, and one is a link to nothing.
  const Case cases[] = {
      {"zip with everything in a folder",
       [](const fs::path& p) {
         write_zip(p, {unix_file("Build/quor-nelith", kGame, 0100755), unix_file("Build/data.pak", "d", 0100644)});
       },
       "nested.zip"},
      {"empty zip", [](const fs::path& p) { write_zip(p, {}); }, "empty.zip"},
      {"empty tar", [](const fs::path& p) { write_bytes(p, gzip_member(tar_bytes({}))); }, "empty.tgz"},
      {"link to a missing target",
       [](const fs::path& p) { write_bytes(p, gzip_member(tar_bytes({tar_symlink("quor-nelith", "missing")}))); },
       "dangling.tgz"},
  };
  for (const auto& c : cases) {
    c.write(archive(c.name));
    EXPECT_EQ(unpack_build(archive(c.name)), fail("The download has no quor-nelith")) << c.what;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << c.what;
    EXPECT_EQ(read_tree(game_dir()), old_build()) << c.what;
  }
}

TEST_F(UnpackBuild, AFolderNamedLikeTheExecutableCannotRunAndFails) {
  install_old_build();
  write_zip(archive("folder.zip"), {zip_folder("quor-nelith/"), unix_file("quor-nelith/inner", "i", 0100644)});
  EXPECT_EQ(unpack_build(archive("folder.zip")), fail("The download has no quor-nelith"));
  EXPECT_FALSE(fs::exists(home() / "game.new"));
  EXPECT_EQ(read_tree(game_dir()), old_build());
}

// A tgz update over a build installed from a zip leaves neither "game.old" nor "game.new" behind.
TEST_F(UnpackBuild, FirstInstallAndUpdateSwapTheFolders) {
  ASSERT_EQ(unpack_build(build_archive("first.zip", "first")), Status{});
  EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 first"}}));

  ASSERT_EQ(unpack_build(build_archive("second.tgz", "second")), Status{});
  EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 second"}}));
}

TEST_F(UnpackBuild, LeftoversOfAnEarlierRunAreRemovedFirst) {
  install_old_build();
  fs::create_directories(home() / "game.new" / "stale");
  write_bytes(home() / "game.new" / "stale" / "file", "stale");
  fs::create_directories(home() / "game.old" / "older");
  write_bytes(home() / "game.old" / "older" / "file", "older");
  // Stale "game.new" and "game.old" contents disappear entirely, as the exact home tree shows.
  ASSERT_EQ(unpack_build(build_archive("b.zip", "new")), Status{});
  EXPECT_EQ(read_tree(home()), (Tree{{"game", "dir 755"}, {"game/quor-nelith", "file 755 new"}}));
}

TEST_F(UnpackBuild, AGameOldThatCannotBeRemovedKeepsTheInstalledBuild) {
  install_old_build();
  // Because "game.old" keeps a locked, non-empty folder, it cannot be cleared, and renaming "game"
  // onto it fails with ENOTEMPTY (39).
  const auto locked = home() / "game.old" / "locked";
  fs::create_directories(locked);
  write_bytes(locked / "file", "cannot go");
  if (!make_undeletable(locked)) GTEST_SKIP() << "cannot lock a folder on this file system";
  unlock_later(locked);

  EXPECT_EQ(unpack_build(build_archive("b.zip", "new")),
            fail("Couldn't replace the old build (is the game still running?): Directory not empty (os error 39)"));
  EXPECT_EQ(read_tree(game_dir()), old_build());
  // The unpacked build stays in "game.new" after the refused rename.
  EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"quor-nelith", "file 755 new"}}));
}

TEST_F(UnpackBuild, AGameNewThatCannotBeEmptiedIsNeverWrittenInto) {
  install_old_build();
  const auto locked = home() / "game.new" / "locked";
  fs::create_directories(locked);
  write_bytes(locked / "file", "left over");
  // The owner can always open up a folder's mode; only root's immutable folders stay shut.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder its owner cannot empty";
  if (!make_undeletable(locked)) GTEST_SKIP() << "cannot lock a folder on this file system";
  unlock_later(locked);

  // The error is the bare OS message with no prefix, and "game.new" keeps only its leftover, so
  // nothing was unpacked into it.
  EXPECT_EQ(unpack_build(build_archive("b.zip", "new")), fail("Operation not permitted (os error 1)"));
  EXPECT_EQ(read_tree(game_dir()), old_build());
  EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"locked", "dir 755"}, {"locked/file", "file 644 left over"}}));
}

TEST_F(UnpackBuild, ARenameOntoAnythingButAFolderFailsAndKeepsGameNew) {
  // A dangling link named "game": no installed build is seen, and the new one cannot take its name.
  fs::create_directories(home());
  // "game" is a link to a missing target; renaming the "game.new" folder onto a non-folder fails
  // with ENOTDIR (20).
  fs::create_symlink(home() / "nowhere", game_dir());
  EXPECT_EQ(unpack_build(build_archive("b.zip", "new")),
            fail("Couldn't move the new build into place: Not a directory (os error 20)"));
  EXPECT_EQ(read_tree(home() / "game.new"), (Tree{{"quor-nelith", "file 755 new"}}));
  // The link itself is left in place.
  EXPECT_TRUE(fs::is_symlink(game_dir()));
}

}  // namespace
}  // namespace qn::test
