#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace tallyport::testing {

// The whole text of an error: its chain, or the rendered body of an API error.
template <typename E>
std::string describe_error(const E& error) {
  if constexpr (requires { error.to_string(); }) {
    return error.to_string();
  } else {
    return std::to_string(error.status) + " " + error.body();
  }
}

template <typename R>
::testing::AssertionResult IsOk(const R& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << describe_error(result.error());
}

template <typename R>
std::string ErrorText(const R& result) {
  if (result.has_value()) return "<no error>";
  return describe_error(result.error());
}

}  // namespace tallyport::testing

#define EXPECT_OK(expr) EXPECT_TRUE(::tallyport::testing::IsOk(expr))
#define ASSERT_OK(expr) ASSERT_TRUE(::tallyport::testing::IsOk(expr))
