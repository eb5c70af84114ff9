#pragma once

// Printed JSON read back in tests; text that is not JSON fails the test and reads as null.

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"
#include "base/json/value.h"

namespace tallyport::testing {

inline base::json::Value parse_json_text(const std::string& text) {
  base::json::JsonReader reader(text);
  auto value = reader.read_value();
  EXPECT_TRUE(value.has_value()) << "not JSON: " << text;
  return value ? std::move(*value) : base::json::Value();
}

}  // namespace tallyport::testing
