#pragma once

// Optional members of the answers the server assembles: absent is written as null, never
// left out.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.h"

namespace tallyport::server::api {

inline base::json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? base::json::Value(*text) : base::json::Value();
}

inline base::json::Value integer_or_null(const std::optional<std::int64_t>& value) {
  return value ? base::json::Value::integer(*value) : base::json::Value();
}

}  // namespace tallyport::server::api
