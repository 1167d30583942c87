/*
 * Checks that success stays success and that an errc value and an error from std::filesystem both
 * give the same system text.
 */
#include "install/io_error.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qn {
namespace {

TEST(IoErrorText, KeepsSuccessAndShowsSystemErrorsAlone) {
  EXPECT_EQ(io_error_text(std::error_code()), Status{});
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            fail("No such file or directory (os error 2)"));
  std::error_code from_filesystem;
  (void)std::filesystem::canonical("/nonexistent/qn/path", from_filesystem);
  EXPECT_EQ(io_error_text(from_filesystem), fail("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace qn
