/*
 * Checks that a failed requirement throws, that errno becomes a std::system_error with its text,
 * and that a stored exception yields a message.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace base {
namespace {

TEST(Error, ReportsFailures) {
  EXPECT_THROW(require(false, "no quantity"), CheckError);
  EXPECT_NO_THROW(require(true, "unused"));

  // Set directly before the call, since other library calls may change errno.
  errno = ENOENT;
  try {
    throwErrno("Opening /x");
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_STREQ(failure.what(), "Opening /x: No such file or directory");
  }

  EXPECT_EQ(messageOf(std::make_exception_ptr(std::runtime_error("late fill"))), "late fill");
  // An int carries no message, so a fixed text takes its place.
  EXPECT_EQ(messageOf(std::make_exception_ptr(42)), "unknown failure");
  EXPECT_EQ(messageOf(nullptr), "");
}

}  // namespace
}  // namespace base
