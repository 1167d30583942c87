/*
 * Checks unpacked_mode over ordinary, set-ID, sticky and file-type-carrying modes.
 */
#include "install/unpack_mode.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(UnpackedMode, DropsSetIdStickyAndWriteForOthers) {
  struct Case {
    std::uint32_t recorded;
    mode_t expected;
  };
  // For 02070 the 02000 bit and group write 020 go, leaving 0050; bits above 07777, as in 0100755
  // or 0xffff0000, are dropped.
  const Case cases[] = {
      {04755, 0755},    {06755, 0755},    {01777, 0755},   {0666, 0644},      {0777, 0755},
      {0700, 0700},     {0644, 0644},     {0444, 0444},    {0664, 0644},      {0, 0},
      {07777, 0755},    {0620, 0600},     {02070, 0050},   {0100755, 0755},   {0120777, 0755},
      {040775, 0755},   {0xffff0000u | 0755u, 0755},
  };
  for (const auto& c : cases) EXPECT_EQ(unpacked_mode(c.recorded), c.expected) << std::oct << c.recorded;
}

}  // namespace
}  // namespace qn
