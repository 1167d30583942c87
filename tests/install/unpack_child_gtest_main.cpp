// The main of the test programs that unpack: unpack_build starts this program again as its
// confined child, so the real child runs under the tests.
#include <gtest/gtest.h>

#include "install/unpack_child.h"

int main(int argc, char** argv) {
  if (qn::is_unpack_child(argc, argv)) return qn::unpack_child_main(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
