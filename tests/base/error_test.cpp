#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

TEST(ErrorTest, ContextChainsCausesOutermostFirst) {
  Error inner("c");
  Error outer = inner.context("b").context("a");
  EXPECT_EQ(outer.message(), "a");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(outer.to_string(), "a: b: c");
  EXPECT_EQ(inner.to_string(), "c");
}

Result<int> half(int x) {
  if (x % 2 != 0) return Error("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  TP_TRY_ASSIGN(int h, half(x));
  return half(h);
}

TEST(ResultTest, PropagatesErrorsAndValues) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "odd");
  Status s;
  EXPECT_OK(s);
  Status failed = Error("x");
  EXPECT_FALSE(failed.has_value());
}

TEST(ResultTest, StatusesCopyAndMoveTheirError) {
  Status failed = Error("x").context("y");
  Status copy = failed;
  Status moved = std::move(failed);
  ASSERT_FALSE(copy.has_value());
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(copy.error().to_string(), "y: x");
  EXPECT_EQ(moved.error().to_string(), "y: x");
  copy = Status();
  EXPECT_OK(copy);
  copy = moved;
  EXPECT_EQ(testing::ErrorText(copy), "y: x");
  // A success asked for its error answers an empty one and stays a success.
  Status ok;
  EXPECT_EQ(ok.error().to_string(), "");
  EXPECT_OK(ok);
}

}  // namespace
}  // namespace tallyport::base
