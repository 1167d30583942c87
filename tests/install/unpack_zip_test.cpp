// Unpacking ZIP builds: what lands where, with which mode, and the reader's failures.
#include <sys/stat.h>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "install_fixture.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

class UnpackZip : public InstallTest {};

TEST_F(UnpackZip, PlacesEntriesWithTheModesTheirHostRecords) {
  ::umask(027);
  const std::string absolute = (outside() / "absolute").string();
  ZipItem no_attributes{.name = "plain.txt", .data = "plain", .attributes = 0u};
  ZipItem stored = unix_file("stored.bin", "stored bytes", 0100600);
  stored.deflate = false;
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
  EXPECT_FALSE(fs::exists(home() / "game.new"));
  EXPECT_FALSE(fs::exists(home() / "game.old"));
}

TEST_F(UnpackZip, ReaderFailuresLeaveTheInstalledBuild) {
  std::string big;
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

TEST_F(UnpackZip, FileSystemFailuresCarryTheSystemText) {
  // "a" is a file, so the folder for "a/b" cannot be made.
  ASSERT_TRUE(write_zip(archive("clash.zip"), {unix_file("quor-nelith", kGame, 0100755),
                                               unix_file("a", "file", 0100644),
                                               unix_file("a/b", "below a file", 0100644)}));
  EXPECT_EQ(unpack_build(archive("clash.zip")), fail("File exists (os error 17)"));
  EXPECT_FALSE(fs::exists(home() / "game.new"));

  EXPECT_EQ(unpack_build(archive("missing.zip")), fail("No such file or directory (os error 2)"));
}

TEST_F(UnpackZip, ALaterEntryOfTheSameNameReplacesTheFile) {
  ZipItem second = unix_file("quor-nelitX", "second", 0100700);
  second.patched_name = "quor-nelith";  // libzip refuses two entries of one name
  ASSERT_TRUE(write_zip(archive("twice.zip"), {unix_file("quor-nelith", "first, longer content", 0100755), second}));
  ASSERT_EQ(unpack_build(archive("twice.zip")), Status{});
  EXPECT_EQ(read_tree(game_dir()), (Tree{{"quor-nelith", "file 700 second"}}));
}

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

}  // namespace
}  // namespace qn::test
