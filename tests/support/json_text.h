#pragma once

// Printed JSON read back in tests; text that is not JSON fails the test and reads as null.

#include <gtest/gtest.h>

#include <optional>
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

// The same, for a file another process may still be writing: text that is not (yet) whole
// JSON reads as nothing, without failing the test.
inline std::optional<base::json::Value> try_parse_json_text(const std::string& text) {
  base::json::JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace tallyport::testing
