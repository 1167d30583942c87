#include "install/contained_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(PathFits, KeepsToTheKernelsLimits) {
  EXPECT_TRUE(path_fits("a/b/c"));
  EXPECT_TRUE(path_fits(std::string(255, 'n')));
  EXPECT_FALSE(path_fits(std::string(256, 'n')));
  std::string long_path;
  while (long_path.size() < 4096) long_path += "abcdefghi/";
  EXPECT_FALSE(path_fits(long_path));
}

}  // namespace
}  // namespace qn
