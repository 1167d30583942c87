// Unpacking ZIP builds: what lands where, with which mode, and the reader's failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "forked_child.h"
#include "install/contained_dir.h"
#include "install/paths.h"
#include "install/unpack_zip.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the ZIP tests; it adds nothing to InstallTest.
class UnpackZip : public InstallTest {};

// The mask is 027, so parents made on the way are 0777 less 027, that is 0750. Entries with a Unix
// mode keep it without set-ID bits. Entries that climb out with "..", absolute names and a name
// holding a NUL byte are skipped. A name with no UTF-8 flag is read as code page 437 and stored as
// UTF-8.
TEST_F(UnpackZip, PlacesEntriesWithTheModesTheirHostRecords) {
  ::umask(027);
  const std::string absolute = (outside() / "absolute").string();
  // With no attributes at all, the file is made with 0666 less the mask: 0666 & ~027 = 0640.
  ZipItem no_attributes{.name = "plain.txt", .data = "plain", .attributes = 0u};
  ZipItem stored = unix_file("stored.bin", "stored bytes", 0100600);
  // A stored, not deflated, entry checks the second read path.
  stored.deflate = false;
  // "a/../x" is normalized to "x", yet "a" is still created, as the expected tree shows.
  ASSERT_TRUE(write_zip(archive("build.zip"),
                        {
                            unix_file("quor-nelith", kGame, 0100755),
                            unix_file("bin/suid", "s", 0104750),
                            ZipItem{.name = "no-mode-bits", .data = "m", .attributes = 0x20u},
                            no_attributes,
                            stored,
                            dos_file("dos.txt", "dos"),
                            dos_file("dos-read-only.txt", "ro", /*read_only=*/true),
                            zip_folder("private/", 0700),
                            zip_symlink("lib/current", "lib/real"),
                            unix_file("a/../x", "lands on top", 0100644),
                            unix_file("../escaped", "no", 0100644),
                            unix_file("a/../../escaped", "no", 0100644),
                            unix_file(absolute, "no", 0100644),
                            unix_file(std::string("nul\0name", 8), "no", 0100644),
                            unix_file("dir\\", "", 0100644),
                            ZipItem{.name = "utf8-\xc3\xa9.txt", .data = "e"},
                            ZipItem{.name = "cp437-\x81.txt", .data = "u"},
                        }));

  ASSERT_EQ(unpack_build(archive("build.zip")), Status{});

  const Tree expected = {
      {"quor-nelith", "file 755 " + kGame},
      {"bin", "dir 750"},  // parents: 0o777 less the mask
      {"bin/suid", "file 750 s"},
      {"no-mode-bits", "file 0 m"},
      {"plain.txt", "file 640 plain"},
      {"stored.bin", "file 600 stored bytes"},
      {"dos.txt", "file 644 dos"},  // 0o664 less write for the group
      {"dos-read-only.txt", "file 444 ro"},
      {"private", "dir 750"},  // a folder gets no mode from the archive
      {"lib", "dir 750"},
      {"lib/current", "file 755 lib/real"},  // a link entry becomes a file holding its target
      {"a", "dir 750"},
      {"x", "file 644 lands on top"},
      {"dir\\", "dir 750"},
      {"utf8-\xc3\xa9.txt", "file 644 e"},
      {"cp437-\xc3\xbc.txt", "file 644 u"},
  };
  EXPECT_EQ(read_tree(game_dir()), expected);
  EXPECT_FALSE(fs::exists(home() / "escaped"));
  EXPECT_FALSE(fs::exists(absolute));
  // Success leaves neither the staging folder nor a backup folder behind.
  EXPECT_FALSE(fs::exists(home() / "game.new"));
  EXPECT_FALSE(fs::exists(home() / "game.old"));
}

// The old build is installed once, before the loop. Every failing case, whether from the ZIP
// reader or from the checksum, must leave it byte for byte in place and remove the staging folder.
TEST_F(UnpackZip, ReaderFailuresLeaveTheInstalledBuild) {
  std::string big;
  // Digits from a fixed formula give about 200 KB of repeatable, compressible data, so the bad
  // checksum is found only after real inflation.
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i * 7919 % 1000);
  ZipItem encrypted{.name = "secret", .data = "s", .password = "pw"};
  ZipItem bad_crc{.name = "data.pak", .data = big, .corrupt_crc = true};
  ZipItem bzip2{.name = "data.pak", .data = "x", .deflate = false, .method_override = 12};
  ZipItem exotic{.name = "data.pak", .data = "x", .deflate = false, .method_override = 97};
  const ZipItem game = unix_file("quor-nelith", kGame, 0100755);

  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string raw;  // bytes to write instead of an archive
    std::string message;
  };
  const Case cases[] = {
      {"encrypted entry", {game, encrypted}, "",
       "Bad zip: unsupported Zip archive: Password required to decrypt file"},
      {"wrong CRC-32", {game, bad_crc}, "", "Invalid checksum"},
      {"bzip2 entry", {game, bzip2}, "", "Bad zip: unsupported Zip archive: Compression method not supported"},
      {"unknown method", {game, exotic}, "", "Bad zip: unsupported Zip archive: Compression method not supported"},
      {"text file", {}, "this is not an archive\n", "Bad zip: invalid Zip archive: Could not find EOCD"},
      {"empty file", {}, "", "Bad zip: invalid Zip archive: Could not find EOCD"},
  };
  fs::create_directories(game_dir());
  write_bytes(game_exe(), "old build");
  for (const auto& c : cases) {
    const auto path = archive("case.zip");
    // Cases with no items write their raw text as the archive. For the empty-file case that is
    // zero bytes, which has no end-of-central-directory record.
    if (c.items.empty()) {
      ASSERT_TRUE(write_bytes(path, c.raw));
    } else {
      ASSERT_TRUE(write_zip(path, c.items));
    }
    EXPECT_EQ(unpack_build(path), fail(c.message)) << c.what;
    EXPECT_FALSE(fs::exists(home() / "game.new")) << c.what;
    EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 644 old build"}})) << c.what;
  }
}

// A 30-byte local header plus an 11-byte name puts the data at byte 41. XORing bytes 100 to 199
// with 0x55 damages the deflate data itself, and only the inflate error is reported, not a
// checksum error as well.
TEST_F(UnpackZip, DamagedDeflateDataIsReportedAlone) {
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i * 7919 % 1000);
  const auto path = archive("damaged.zip");
  ASSERT_TRUE(write_zip(path, {ZipItem{.name = "quor-nelith", .data = big}}));
  std::string bytes = read_bytes(path);
  for (std::size_t i = 100; i < 200; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
  ASSERT_TRUE(write_bytes(path, bytes));
  EXPECT_EQ(unpack_build(path), fail("corrupt deflate stream"));
  EXPECT_FALSE(fs::exists(home() / "game.new"));
}

// File-system errors are reported as the system's text followed by the errno value.
TEST_F(UnpackZip, FileSystemFailuresCarryTheSystemText) {
  // "a" is a file, so the folder for "a/b" cannot be made.
  ASSERT_TRUE(write_zip(archive("clash.zip"), {unix_file("quor-nelith", kGame, 0100755),
                                               unix_file("a", "file", 0100644),
                                               unix_file("a/b", "below a file", 0100644)}));
  EXPECT_EQ(unpack_build(archive("clash.zip")), fail("File exists (os error 17)"));
  EXPECT_FALSE(fs::exists(home() / "game.new"));

  // "missing.zip" was never written, so opening it fails with ENOENT.
  EXPECT_EQ(unpack_build(archive("missing.zip")), fail("No such file or directory (os error 2)"));
}

// The second entry is written under another name and then renamed in the archive bytes. On
// unpacking, its shorter content and its 0700 mode fully replace the first file.
TEST_F(UnpackZip, ALaterEntryOfTheSameNameReplacesTheFile) {
  ZipItem second = unix_file("quor-nelitX", "second", 0100700);
  second.patched_name = "quor-nelith";  // libzip refuses two entries of one name
  ASSERT_TRUE(write_zip(archive("twice.zip"), {unix_file("quor-nelith", "first, longer content", 0100755), second}));
  ASSERT_EQ(unpack_build(archive("twice.zip")), Status{});
  EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 700 second"}}));
}

// Forty 50000-byte entries sit between the two faults, so extraction may be spread over threads.
// Whichever fault comes first in the archive must name the failure, and three runs per case check
// that the outcome is the same each time.
TEST_F(UnpackZip, TheEarliestFailingEntryNamesTheFailureWhateverTheThreads) {
  std::string big;
  for (int i = 0; big.size() < 600000; ++i) big += std::to_string(i * 7919 % 100000);
  std::vector<ZipItem> fine;
  for (int i = 0; i < 40; ++i) fine.push_back(unix_file("data/f" + std::to_string(i), big.substr(0, 50000), 0100644));
  const ZipItem bad_crc{.name = "data.pak", .data = big, .corrupt_crc = true};
  const ZipItem encrypted{.name = "secret", .data = "s", .password = "pw"};
  struct Case {
    const char* what;
    ZipItem first;
    ZipItem last;
    std::string message;
  };
  const Case cases[] = {
      {"damaged data first", bad_crc, encrypted, "Invalid checksum"},
      {"unreadable entry first", encrypted, bad_crc, "Bad zip: unsupported Zip archive: Password required to decrypt file"},
  };
  for (const auto& c : cases) {
    std::vector<ZipItem> items{unix_file("quor-nelith", kGame, 0100755), c.first};
    items.insert(items.end(), fine.begin(), fine.end());
    items.push_back(c.last);
    ASSERT_TRUE(write_zip(archive("two-faults.zip"), items));
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(unpack_build(archive("two-faults.zip")), fail(c.message)) << c.what;
      EXPECT_FALSE(fs::exists(home() / "game.new")) << c.what;
    }
  }
}

// The mask is 0, so only the entries decide. Files lose set-ID, sticky and write for others:
// 0104755 becomes 0755 and 0100666 becomes 0644. Link entries become regular files, and every
// folder, including the game folder itself, ends up 0755.
TEST_F(UnpackZip, ModesNeverKeepSetIdStickyOrWriteForOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another uid";
  ::umask(0);  // the entries' modes alone decide
  ZipItem no_attributes{.name = "no-mode", .data = "n", .attributes = 0u};
  struct Case {
    ZipItem item;
    unsigned expected;
  };
  const Case cases[] = {
      {unix_file("setuid", "s", 0104755), 0755},
      {unix_file("setgid", "s", 0106755), 0755},
      {unix_file("sticky", "s", 0101777), 0755},
      {unix_file("shared", "s", 0100666), 0644},
      {unix_file("private", "s", 0100700), 0700},
      {zip_symlink("link", "lib/real"), 0755},  // written as a regular file holding its target
      {dos_file("dos", "d"), 0644},
      {dos_file("dos-read-only", "d", /*read_only=*/true), 0444},
      {no_attributes, 0644},  // made with 0o666, less write for group and others
  };
  std::vector<ZipItem> items{unix_file("quor-nelith", kGame, 0100755)};
  for (const auto& c : cases) items.push_back(c.item);
  // Folders get no mode from a ZIP archive: entries and missing parents alike are made private
  // to the owner for writing, whatever the mask.
  items.push_back(zip_folder("open/", 0777));
  items.push_back(unix_file("made/on/the/way", "w", 0100644));
  ASSERT_TRUE(write_zip(archive("modes.zip"), items));
  ASSERT_EQ(unpack_build(archive("modes.zip")), Status{});

  std::vector<fs::path> paths;
  for (const auto& c : cases) {
    struct stat st{};
    ASSERT_EQ(::lstat((game_dir() / c.item.name).c_str(), &st), 0) << c.item.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.item.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.item.name;
    paths.push_back(game_dir() / c.item.name);
  }
  // The empty string names the game folder itself.
  for (const char* folder : {"", "open", "made", "made/on", "made/on/the"}) {
    struct stat st{};
    ASSERT_EQ(::lstat((game_dir() / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    paths.push_back(game_dir() / folder);
  }
  EXPECT_EQ(writable_by_nobody(paths), "");
}

// Unpacks straight into `folder`, which the test then finds empty or not: the checks that come
// before any entry is written are seen to come first.
Status unpack_zip_into(const fs::path& archive_path, const fs::path& folder) {
  // The folder is created first so that it can be opened as the contained destination.
  fs::create_directories(folder);
  auto into = ContainedDir::open(folder);
  if (!into) return fail(into.error());
  // Unpacks directly, so no game.new staging folder is involved, and an emptiness check on the
  // folder shows whether any entry was written.
  return unpack_zip(archive_path, *into, folder.string());
}

// One 8 MiB entry is recorded 400 times over the same bytes. The archive is under 64 KiB but would
// expand to 3200 MiB, and it must be refused before the first file is written, both directly and
// through unpack_build.
TEST_F(UnpackZip, EntriesThatShareArchiveBytesAreRefusedBeforeAnythingIsWritten) {
  const ZipItem shared{.name = "f", .data = std::string(8 << 20, '\0')};
  ASSERT_TRUE(write_zip_sharing_data(archive("shared.zip"), shared, 400));
  ASSERT_LT(fs::file_size(archive("shared.zip")), 64u << 10);
  const auto into = home().parent_path() / "direct";
  EXPECT_EQ(unpack_zip_into(archive("shared.zip"), into), fail("Bad zip: invalid Zip archive: Overlapping entries"));
  EXPECT_TRUE(fs::is_empty(into));
  EXPECT_EQ(unpack_build(archive("shared.zip")), fail("Bad zip: invalid Zip archive: Overlapping entries"));
  EXPECT_FALSE(fs::exists(home() / "game.new"));

  // One record of an entry is fine; two are refused, even when its data is empty.
  ASSERT_TRUE(write_zip_sharing_data(archive("one.zip"), unix_file("quor-nelith", kGame, 0100755), 1));
  EXPECT_EQ(unpack_zip_into(archive("one.zip"), into), Status{});
  // The single record gets the suffix "0000" on its name.
  EXPECT_EQ(read_bytes(into / "quor-nelith0000"), kGame);
  // The file is removed so the next case can again check that the folder is empty.
  fs::remove(into / "quor-nelith0000");
  ASSERT_TRUE(write_zip_sharing_data(archive("two.zip"), unix_file("empty", "", 0100644), 2));
  EXPECT_EQ(unpack_zip_into(archive("two.zip"), into), fail("Bad zip: invalid Zip archive: Overlapping entries"));
  EXPECT_TRUE(fs::is_empty(into));

  // The last entry's data reaching into the directory is refused before the first is written.
  ZipItem reaching = unix_file("data.pak", "stored", 0100644);
  reaching.deflate = false;
  reaching.declared_compressed_size = 1000;
  ASSERT_TRUE(write_zip(archive("reaching.zip"), {unix_file("quor-nelith", kGame, 0100755), reaching}));
  EXPECT_EQ(unpack_zip_into(archive("reaching.zip"), into),
            fail("Bad zip: invalid Zip archive: Entry data lies outside the archive"));
  EXPECT_TRUE(fs::is_empty(into));
}

// Three checks run on a 320 MiB volume. Declared sizes that exceed the free space are refused up
// front. Real data that would leave less than 256 MiB free is refused during the unpack. The 40
// MiB build, which leaves enough, must succeed.
TEST_F(UnpackZip, WeighsTheArchiveAgainstTheVolumeAndStopsWellShortOfFillingIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a volume of its own";
  constexpr std::size_t kMiB = 1 << 20;
  ZipItem claims = unix_file("data.pak", "small", 0100644);
  // The entry holds five bytes but declares 400 MiB unpacked, so only the declared size can cause
  // the refusal.
  claims.declared_size = 400 * kMiB;
  ASSERT_TRUE(write_zip(archive("claims.zip"), {unix_file("quor-nelith", kGame, 0100755), claims}));
  ASSERT_TRUE(write_zip(archive("zeros.zip"), {unix_file("quor-nelith", kGame, 0100755),
                                               unix_file("data.pak", std::string(100 * kMiB, '\0'), 0100644)}));
  ASSERT_TRUE(write_zip(archive("fits.zip"), {unix_file("quor-nelith", kGame, 0100755),
                                              unix_file("data.pak", std::string(40 * kMiB, 'd'), 0100644)}));
  fs::create_directories(home());
  const auto staging = fs::weakly_canonical(home()) / "game.new";
  const std::string outcome = on_small_volume(home(), 320 * kMiB, [&]() -> std::string {
    std::string found;
    const auto into = home() / "direct";
    fs::create_directories(into);
    struct statvfs volume{};
    ::statvfs(home().c_str(), &volume);
    // The expected text adds the declared sizes, 400 MiB plus the executable's length, and
    // compares them with the bytes free to an unprivileged user, f_bavail times f_frsize, read
    // just before.
    const Status too_big = fail("Bad zip: the archive unpacks to " + std::to_string(400 * kMiB + kGame.size()) +
                                " bytes, more than the " + std::to_string(volume.f_bavail * volume.f_frsize) +
                                " bytes free");
    if (auto got = unpack_zip_into(archive("claims.zip"), into); got != too_big) {
      found += "400 MiB declared gave: " + (got ? "success" : got.error()) + "\n";
    }
    if (!fs::is_empty(into)) found += "400 MiB declared: something was written\n";
    // The folder is empty after the refusal, so it can be removed to leave the volume clean for
    // the block count check.
    fs::remove(into);

    const Status short_of_space = fail("Not enough disk space to unpack: " + staging.string() +
                                       " would have less than 256 MiB free");
    if (auto got = unpack_build(archive("zeros.zip")); got != short_of_space) {
      found += "100 MiB of zeros gave: " + (got ? "success" : got.error()) + "\n";
    }
    if (fs::exists(staging)) found += "game.new stayed\n";
    ::statvfs(home().c_str(), &volume);
    // After the refused 100 MiB unpack, free blocks must again equal total blocks.
    if (volume.f_bfree != volume.f_blocks) found += "the volume was not left empty\n";
    if (auto done = unpack_build(archive("fits.zip")); !done) found += "40 MiB: " + done.error() + "\n";
    if (fs::file_size(game_dir() / "data.pak") != 40 * kMiB) found += "40 MiB: data.pak is short\n";
    return found;
  });
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace qn::test
