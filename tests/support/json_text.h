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

// JSON text that must be one whole value, nothing after it: text that is not fails the test and
// reads as null.
inline base::json::Value whole_json(const std::string& text) {
  auto parsed = base::json::parse_json_value(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(parsed).value() : base::json::Value();
}

}  // namespace tallyport::testing
