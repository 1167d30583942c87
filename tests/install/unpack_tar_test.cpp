// Unpacking gzip'd tar builds: what the extractor keeps, skips and refuses.
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Fixture for the tar tests: InstallTest's home, archive and game folder helpers, plus a shortcut
// that drops ready-made gzip bytes into the archive folder.
class UnpackTar : public InstallTest {
 protected:
  // A failed write is only a non-fatal expectation failure, so the path is still returned and the
  // test goes on to unpack whatever is there.
  fs::path write_tgz(const std::string& name, const std::string& gzip_bytes) {
    const auto path = archive(name);
    EXPECT_TRUE(write_bytes(path, gzip_bytes));
    return path;
  }
};

// Uses lstat so a symlink is examined itself rather than its target; the return value is ignored,
// so a missing path yields an all-zero stat.
struct stat lstat_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

// The mask is 077, so a folder made only as a parent shows 0700 and stands apart from the recorded
// modes. The archive also holds an absolute name, a leading "./", names with "..", and a hard link
// leading out. The expected tree shows that the first two are moved under the game folder. The
// others are skipped without failing the whole unpack.
TEST_F(UnpackTar, KeepsModesTimesAndLinks) {
  ::umask(077);
  // Distinct modification times on a file and on a symlink let the test check that each is
  // restored from the archive, the link's on the link itself.
  TarItem data = tar_file("data/level.pak", "level", 0640);
  data.mtime = 1500000000;
  TarItem link = tar_symlink("lib/current", "real");
  link.mtime = 1400000000;
  const auto path = write_tgz(
      "build.tar.gz", gzip_member(tar_bytes({
                          tar_file("quor-nelith", kGame, 0755),
                          tar_folder("data", 0750),
                          data,
                          tar_folder("locked", 0555),  // read-only, yet its file gets written
                          tar_file("locked/inside", "in", 0600),
                          tar_file("lib/real", "real lib", 0644),
                          link,
                          tar_hardlink("hard", "quor-nelith"),
                          tar_file("bin/tool", "t", 04755),
                          tar_file("/opt/x", "from /opt", 0644),
                          tar_file("./y", "dot", 0644),
                          tar_file("a/../skipped", "no", 0644),
                          tar_file("../escaped", "no", 0644),
                          tar_hardlink("outside-link", "../../outside/anything"),
                      })));

  ASSERT_EQ(unpack_build(path), Status{});

  // The hard link entry must share the executable's inode, not be a separate copy.
  EXPECT_EQ(lstat_of(game_dir() / "hard").st_ino, lstat_of(game_exe()).st_ino);
  EXPECT_EQ(lstat_of(game_dir() / "data/level.pak").st_mtime, 1500000000);
  // The access time is set to the recorded modification time as well.
  EXPECT_EQ(lstat_of(game_dir() / "data/level.pak").st_atime, 1500000000);
  EXPECT_EQ(lstat_of(game_dir() / "lib/current").st_mtime, 1400000000);
  // The entries "a/../skipped", "../escaped" and "outside-link" are absent, and "/opt/x" and "./y"
  // appear as "opt/x" and "y".
  const Tree expected = {
      {"quor-nelith", "file 755 " + kGame},
      {"hard", "file 755 " + kGame},
      {"data", "dir 750"},
      {"data/level.pak", "file 640 level"},
      {"locked", "dir 555"},
      {"locked/inside", "file 600 in"},
      {"lib", "dir 700"},  // made as a parent: 0o777 less the mask
      {"lib/real", "file 644 real lib"},
      {"lib/current", "link -> real"},
      {"bin", "dir 700"},
      {"bin/tool", "file 755 t"},  // never set-user-ID
      {"opt", "dir 700"},
      {"opt/x", "file 644 from /opt"},
      {"y", "file 644 dot"},
  };
  EXPECT_EQ(read_tree(game_dir()), expected);
  // A "../escaped" entry would have landed beside the game folder, inside home.
  EXPECT_FALSE(fs::exists(home() / "escaped"));
  // "locked" is 0555, so files could not otherwise be removed from it by a non-root user during
  // cleanup.
  make_deletable(game_dir() / "locked");
}

// A symlink to a folder outside, then a file written through it, makes the whole unpack fail.
// Nothing reaches the outside folder, the staging folder is removed, and the installed build stays
// as it was.
TEST_F(UnpackTar, ALinkOutOfTheFolderStopsTheExtraction) {
  fs::create_directories(game_dir());
  write_bytes(game_exe(), "old build");
  const auto path = write_tgz("escape.tgz", gzip_member(tar_bytes({
                                                tar_file("quor-nelith", kGame, 0755),
                                                tar_symlink("l", outside().string()),
                                                tar_file("l/x", "escaped", 0644),
                                            })));
  // The message names the staging folder by its resolved path, so the expected text is built the
  // same way.
  const auto staging = fs::weakly_canonical(home()) / "game.new";
  EXPECT_EQ(unpack_build(path), fail("Bad archive: trying to unpack outside of destination path: " +
                                     staging.string()));
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_FALSE(fs::exists(home() / "game.new"));
  EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}}));
}

// A link whose target stays inside the destination may be walked through: "current/data" ends up
// as "versions/1/data".
TEST_F(UnpackTar, ALinkInsideTheFolderMayBeFollowed) {
  const auto path = write_tgz("inside.tgz", gzip_member(tar_bytes({
                                                tar_file("quor-nelith", kGame, 0755),
                                                tar_file("versions/1/base", "b", 0644),
                                                tar_symlink("current", "versions/1"),
                                                tar_file("current/data", "through the link", 0644),
                                            })));
  ASSERT_EQ(unpack_build(path), Status{});
  EXPECT_EQ(read_bytes(game_dir() / "versions/1/data"), "through the link");
}

// A folder entry that meets an existing symlink of the same name fails with EEXIST. It neither
// replaces the link nor applies its 0700 to the link's target.
TEST_F(UnpackTar, AFolderEntryNeverChangesWhatALinkPointsTo) {
  // Setting 0755 first means that any chmod to the entry's 0700 through the link would show at the
  // last check.
  fs::permissions(outside(), fs::perms(0755));
  const auto path = write_tgz("folder-over-link.tgz", gzip_member(tar_bytes({
                                                          tar_file("quor-nelith", kGame, 0755),
                                                          tar_symlink("d", outside().string()),
                                                          tar_folder("d", 0700),
                                                      })));
  EXPECT_EQ(unpack_build(path), fail("Bad archive: failed to unpack `d`: File exists (os error 17)"));
  EXPECT_EQ(lstat_of(outside()).st_mode & 07777, 0755u);
}

// The first part has no end marker of its own. A lone zero block, or the end of the first gzip
// member, must end the extraction, and anything after it is ignored.
TEST_F(UnpackTar, StopsAtAZeroBlockAndAtTheEndOfTheFirstGzipMember) {
  const std::string first = tar_bytes({tar_file("quor-nelith", kGame, 0755)}, /*end_marker=*/false);
  const std::string later = tar_bytes({tar_file("after", "must not appear", 0644)});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero block", gzip_member(first + tar_zero_block() + later)},
      {"second gzip member", gzip_member(first) + gzip_member(later)},
  };
  for (const auto& c : cases) {
    // Both cases reuse one archive name and install over the game folder. The single-entry tree
    // after each run shows that "after" was never written.
    ASSERT_EQ(unpack_build(write_tgz("split.tgz", c.bytes)), Status{}) << c.what;
    EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 755 " + kGame}})) << c.what;
  }
}

// Each case must fail with nothing staged and no game folder, since none existed before.
TEST_F(UnpackTar, DamagedStreamsAreBadArchives) {
  std::string noise(100000, '\0');
  std::uint32_t state = 12345;
  // A fixed-seed linear congruential step keeps only the top byte of each state. This gives
  // repeatable, hard-to-compress noise, so half the compressed stream still ends inside the file's
  // data.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string whole = gzip_member(tar_bytes({tar_file("quor-nelith", noise, 0755)}));
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"not gzip", "just some text\n", "Bad archive: failed to iterate over archive"},
      {"gzip of something else", gzip_member(std::string(2000, 'z')), "Bad archive: failed to iterate over archive"},
      {"cut inside the first header", whole.substr(0, 20), "Bad archive: failed to iterate over archive"},
      {"cut inside the file data", whole.substr(0, whole.size() / 2),
       "Bad archive: failed to unpack `quor-nelith`: unexpected end of file inside the gzip stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unpack_build(write_tgz("damaged.tgz", c.bytes)), fail(c.message)) << c.what;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << c.what;
    EXPECT_FALSE(fs::exists(game_dir())) << c.what;
  }
}

// The mask is 0, so the modes seen come from the archive alone. Set-ID and sticky bits are
// cleared, and so is write for group and others. For example, 07777 becomes 0755, 0666 becomes
// 0644, and 0700 stays 0700.
TEST_F(UnpackTar, ModesNeverKeepSetIdStickyOrWriteForOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another uid";
  ::umask(0);  // the archive's modes alone decide
  struct Case {
    const char* path;
    bool folder;
    unsigned recorded;
    unsigned expected;
  };
  const Case cases[] = {
      {"setuid", false, 04755, 0755},  {"setgid", false, 06755, 0755},   {"shared", false, 0666, 0644},
      {"all", false, 07777, 0755},     {"private", false, 0700, 0700},   {"read-only", false, 0444, 0444},
      {"tmp", true, 01777, 0755},      {"open", true, 0777, 0755},       {"team", true, 02775, 0755},
      {"mine", true, 0700, 0700},
  };
  std::vector<TarItem> items{tar_file("quor-nelith", kGame, 0755)};
  for (const auto& c : cases) items.push_back(c.folder ? tar_folder(c.path, c.recorded) : tar_file(c.path, "x", c.recorded));
  ASSERT_EQ(unpack_build(write_tgz("modes.tgz", gzip_member(tar_bytes(items)))), Status{});

  std::vector<fs::path> paths;
  for (const auto& c : cases) {
    EXPECT_EQ(lstat_of(game_dir() / c.path).st_mode & 07777, c.expected) << c.path;
    paths.push_back(game_dir() / c.path);
  }
  // Every file and folder checked must give an empty report from writable_by_nobody.
  EXPECT_EQ(writable_by_nobody(paths), "");
}

// On a 320 MiB volume, 100 MiB of output would leave 220 MiB, below the 256 MiB floor, so both
// large archives are refused. The 40 MiB build leaves about 280 MiB and is accepted.
TEST_F(UnpackTar, StopsWellShortOfFillingTheVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a volume of its own";
  constexpr std::size_t kMiB = 1 << 20;
  const std::string bomb = gzip_member(
      tar_bytes({tar_file("quor-nelith", kGame, 0755), tar_file("data.pak", std::string(100 * kMiB, '\0'))}));
  // The zeros compress to under 1 MiB, so the refusal cannot come from the archive's own size.
  ASSERT_LT(bomb.size(), kMiB);
  const auto bomb_path = write_tgz("zeros.tgz", bomb);
  const auto fits = write_tgz("fits.tgz", gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755),
                                                                 tar_file("data.pak", std::string(40 * kMiB, 'd'))})));
  // Its hole takes no space here, but would wherever the build is copied.
  const auto sparse = write_tgz("sparse.tgz", gzip_member(tar_bytes({tar_file("quor-nelith", kGame, 0755),
                                                                     tar_sparse_file("data.pak", "d", 100 * kMiB)})));
  fs::create_directories(home());
  const auto staging = fs::weakly_canonical(home()) / "game.new";
  // The lambda returns a report of everything that went wrong; an empty string means every check
  // passed.
  const std::string outcome = on_small_volume(home(), 320 * kMiB, [&]() -> std::string {
    std::string found;
    const Status expected = fail("Not enough disk space to unpack: " + staging.string() + " would have less than 256 MiB free");
    for (const auto& bad : {bomb_path, sparse}) {
      const auto refused = unpack_build(bad);
      // A Status that converts to true is a success, which here counts as a wrong outcome.
      if (refused != expected) found += bad.filename().string() + " gave: " + (refused ? "success" : refused.error()) + "\n";
      if (fs::exists(staging)) found += bad.filename().string() + ": game.new stayed\n";
    }
    struct statvfs volume{};
    ::statvfs(home().c_str(), &volume);
    // Free blocks must equal total blocks again, showing that the refused unpacks left no data
    // behind on the volume.
    if (volume.f_bfree != volume.f_blocks) found += "the volume was not left empty\n";
    if (auto done = unpack_build(fits); !done) found += "40 MiB: " + done.error() + "\n";
    if (fs::file_size(game_dir() / "data.pak") != 40 * kMiB) found += "40 MiB: data.pak is short\n";
    return found;
  });
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace qn::test
