/*
 * Checks the SHA-256 helpers against known digests, the system error texts on failure, piecewise
 * against one-shot hashing, and which characters digest comparison folds.
 */
#include "install/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace qn {
namespace {

std::filesystem::path temp_file(const std::string& name, const std::string& bytes) {
  // The process id in the name keeps concurrent test processes from sharing one file; the
  // temporary stream is flushed and closed before the path returns.
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Sha256File, DigestsWholeFilesAcrossReadPieces) {
  struct Case {
    std::string content;
    std::string digest;
  };
  // The million-byte case crosses many read pieces: 122 full reads of 8,192 bytes (999,424) plus
  // one of 576.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto path = temp_file("qn-digest", c.content);
    EXPECT_EQ(sha256_file(path), c.digest) << c.content.size() << " bytes";
    std::filesystem::remove(path);
  }
}

TEST(Sha256File, FailsWithTheSystemText) {
  // A missing path gives ENOENT's text; the temp folder opens but is refused as no regular file,
  // giving EISDIR's text.
  EXPECT_EQ(sha256_file("/nonexistent/qn/file"), fail("No such file or directory (os error 2)"));
  EXPECT_EQ(sha256_file(std::filesystem::temp_directory_path()), fail("Is a directory (os error 21)"));
}

TEST(Sha256, StreamingEqualsOneGo) {
  Sha256 pieces;
  const std::string text(200, 'x');
  // Steps of 7 over 200 bytes give 28 full pieces and a last one of 4, so the final update is
  // short.
  for (std::size_t i = 0; i < text.size(); i += 7) {
    const auto n = std::min<std::size_t>(7, text.size() - i);
    pieces.update({reinterpret_cast<const std::uint8_t*>(text.data()) + i, n});
  }
  Sha256 whole;
  whole.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(digest_hex(pieces.finish()), digest_hex(whole.finish()));
}

TEST(DigestsMatch, FoldsOnlyAsciiLetters) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  // Only the letters a..f change; digits stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string a, b;
    bool match;
  };
  // Padding, prefixes and a shortened text all fail on length alone; é against É fails because
  // only A..Z fold.
  const Case cases[] = {
      {lower, lower, true},
      {lower, upper, true},
      {lower, lower + " ", false},
      {lower, " " + lower, false},
      {lower, "sha256:" + lower, false},
      {lower, lower.substr(1), false},
      {"", "", true},
      {"\xc3\xa9", "\xc3\x89", false},  // é and É: only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(digests_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qn
