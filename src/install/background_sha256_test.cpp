/*
 * Checks that the background hasher, fed in pieces of 1, 63, 65536 and 1000000 bytes, gives the
 * digest a direct Sha256 gives for the same bytes. It also checks that empty input matches and
 * that an object still holding queued data can be destroyed without finish.
 */
#include "install/background_sha256.h"

#include <gtest/gtest.h>

#include <random>

namespace qn {
namespace {

TEST(BackgroundSha256, GivesTheSameDigestAsHashingInOneGo) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> data(9 * 1024 * 1024 + 17);  // more than the queue holds at once
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  Sha256 direct;
  direct.update(data);
  const auto expected = digest_hex(direct.finish());

  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65536}, std::size_t{1000000}}) {
    BackgroundSha256 background;
    std::size_t fed = 0;
    // Small pieces only for a prefix, to keep the test quick.
    const std::size_t limit = piece < 64 ? 4096 : data.size();
    while (fed < limit) {
      const std::size_t n = std::min(piece, limit - fed);
      background.update(std::span(data).subspan(fed, n));
      fed += n;
    }
    Sha256 reference;
    // For 1 and 63 byte pieces only 4096 bytes were fed, so the reference digest covers that same
    // prefix.
    reference.update(std::span(data).first(limit));
    EXPECT_EQ(digest_hex(background.finish()), digest_hex(reference.finish())) << piece;
  }
  BackgroundSha256 empty;
  Sha256 none;
  EXPECT_EQ(digest_hex(empty.finish()), digest_hex(none.finish()));
  EXPECT_EQ(expected.size(), 64u);
}

TEST(BackgroundSha256, CanBeDroppedUnfinished) {
  BackgroundSha256 background;
  std::vector<std::uint8_t> data(1 << 20, 7);
  background.update(data);
}

}  // namespace
}  // namespace qn
