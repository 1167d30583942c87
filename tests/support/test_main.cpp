// The main of every test program. unpack_build starts the running program again as its confined
// child, so any test that reaches an install runs the real child; a program that did not hand
// that role to the child would run its whole suite again in each child, and those would unpack
// in turn.
#include <gtest/gtest.h>

#include "install/unpack_child.h"

int main(int argc, char** argv) {
  if (qn::is_unpack_child(argc, argv)) return qn::unpack_child_main(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
