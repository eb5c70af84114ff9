#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace tallyport::testing {

template <typename R>
::testing::AssertionResult IsOk(const R& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << result.error().to_string();
}

template <typename R>
std::string ErrorText(const R& result) {
  if (result.has_value()) return "<no error>";
  return result.error().to_string();
}

}  // namespace tallyport::testing

#define EXPECT_OK(expr) EXPECT_TRUE(::tallyport::testing::IsOk(expr))
#define ASSERT_OK(expr) ASSERT_TRUE(::tallyport::testing::IsOk(expr))
