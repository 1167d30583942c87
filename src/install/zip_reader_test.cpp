/*
 * Table-driven tests of the ZIP reader's path, folder, mode and code page 437 helpers; each
 * failing case prints its input.
 */
#include "install/zip_reader.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

// Only the name is set; host and attributes stay 0, and the path and folder checks never read
// them.
ZipEntryInfo named(std::string name) {
  ZipEntryInfo info;
  info.name = std::move(name);
  return info;
}

TEST(ZipEntryRelativePath, KeepsSafeNamesUnchangedAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // ".." passes while depth stays at 0 or above, and "./../x" shows that "." adds no depth.
  const Case cases[] = {
      {"quor-nelith", "quor-nelith"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"a/../x", "a/../x"},
      {"./x", "./x"},
      {"dir/", "dir/"},
      {"dir\\", "dir\\"},
      {"..\\x", "..\\x"},  // a backslash is an ordinary character
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"./../x", std::nullopt},
      {"/etc/x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_relative_path(named(c.name)), c.path) << c.name;
}

TEST(ZipEntryIsDirectory, LooksAtTheLastCharacter) {
  EXPECT_TRUE(zip_entry_is_directory(named("a/")));
  EXPECT_TRUE(zip_entry_is_directory(named("a\\")));
  EXPECT_FALSE(zip_entry_is_directory(named("a")));
  EXPECT_FALSE(zip_entry_is_directory(named("")));
}

TEST(ZipEntryMode, FollowsTheHostSystem) {
  struct Case {
    std::uint8_t host;
    std::uint32_t attributes;
    std::optional<std::uint32_t> mode;
  };
  // Unix hosts ignore the low DOS bits, as the 0x20 in the second case shows. The read-only DOS
  // cases lose their type bits to the 0555 mask.
  const Case cases[] = {
      {3, 0100755u << 16, 0100755},
      {3, (0104755u << 16) | 0x20, 0104755},
      {3, 0x20, 0},  // attributes set, but no Unix mode in them: no permission at all
      {3, 0, std::nullopt},
      {0, 0x20, 0100664},
      {0, 0x21, 0444},
      {0, 0x10, 040775},
      {0, 0x11, 0555},
      {0, 0, std::nullopt},
      {10, 0100755u << 16, std::nullopt},  // another host (NTFS)
  };
  for (const auto& c : cases) {
    ZipEntryInfo info;
    info.host = c.host;
    info.external_attributes = c.attributes;
    // std::oct prints the attributes in octal, the same base as the modes.
    EXPECT_EQ(zip_entry_mode(info), c.mode) << int(c.host) << " " << std::oct << c.attributes;
  }
}

TEST(Cp437, DecodesTheUpperHalfAndKeepsAscii) {
  // Bytes below 0x80, control characters included, pass through unchanged.
  EXPECT_EQ(cp437_to_utf8("abc/\x01"), "abc/\x01");
  EXPECT_EQ(cp437_to_utf8("\x81"), "\xc3\xbc");             // ü
  EXPECT_EQ(cp437_to_utf8("\xe1"), "\xc3\x9f");             // ß
  EXPECT_EQ(cp437_to_utf8("\xb0"), "\xe2\x96\x91");         // ░
  // The NUL needs an explicit length, because a plain literal would stop at it.
  EXPECT_EQ(cp437_to_utf8(std::string("\0", 1)), std::string("\0", 1));
}

}  // namespace
}  // namespace qn
