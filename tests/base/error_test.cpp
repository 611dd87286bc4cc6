/*
 * Checks base::Error and base::Result. context wraps an error so that message shows only the
 * outermost text, while chain joins every level with ": ", outermost first, as "{:#}" in fmt does.
 * TRY hands back the error of a failed Result at once and otherwise yields its value.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

base::Result<int> parse_positive(int value) {
  if (value <= 0) return base::Error("not positive");
  return value;
}

base::Result<int> doubled(int value) {
  int parsed = TRY(parse_positive(value));
  return parsed * 2;
}

TEST(Error, ChainJoinsOutermostFirst) {
  base::Error error = base::Error::from_errno("reading /x", ENOENT).context("loading tuning");
  EXPECT_EQ(error.message(), "loading tuning");
  EXPECT_EQ(error.chain(), "loading tuning: reading /x: No such file or directory");
  // is_not_found sees the ENOENT code through the added context.
  EXPECT_TRUE(error.is_not_found());
  EXPECT_EQ(fmt::format("{}", error), "loading tuning");
  EXPECT_EQ(fmt::format("{:#}", error), "loading tuning: reading /x: No such file or directory");
}

TEST(Error, OtherCodesAreNotNotFound) {
  EXPECT_FALSE(base::Error::from_errno("x", EACCES).is_not_found());
  EXPECT_FALSE(base::Error("plain").is_not_found());
}

TEST(Result, TryPassesValuesAndErrors) {
  EXPECT_EQ(*doubled(4), 8);
  auto failed = doubled(-1).context("doubling");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "doubling: not positive");
}

}  // namespace
