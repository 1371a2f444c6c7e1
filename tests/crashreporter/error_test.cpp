/*
 * Checks the message tables of both error families: known codes give their fixed texts, and codes
 * outside either table fall back to one shared text.
 */
#include "crashreporter/async/zkcrash_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrashErrors, TextsIncludingUnknownCodes) {
  EXPECT_EQ(std::string(zkcrash_error_string(ZKCRASH_ESUCCESS)), "No error");
  EXPECT_EQ(std::string(zkcrash_error_string(ZKCRASH_EINVALID_DATA)),
            "The input data is in an unknown or invalid format.");
  // Codes on either side of the table's range, one above it and one negative, both get the
  // fallback text.
  EXPECT_EQ(std::string(zkcrash_error_string(10)), "Unhandled error code");
  EXPECT_EQ(std::string(zkcrash_error_string(-1)), "Unhandled error code");
  EXPECT_EQ(std::string(zkframe_error_string(ZKFRAME_ENOFRAME)), "No frames are available");
  EXPECT_EQ(std::string(zkframe_error_string(ZKFRAME_EBADREG)), "Invalid register");
  EXPECT_EQ(std::string(zkframe_error_string(8)), "Unhandled error code");
}

}  // namespace
