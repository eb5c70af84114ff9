#pragma once

// The member lookups of the lenient answer readers: a member that is missing, or of another
// type than the reader wants, counts as absent.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tallyport::server::api::answer_members {

inline const base::json::Value* member_of(const base::json::Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

// The same member, to take from: a reader that moves an answer's texts out of it.
inline base::json::Value* member_of(base::json::Value& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.as_object().find(key);
  return found != record.as_object().end() ? &found->second : nullptr;
}

inline std::string text_of(const base::json::Value& record, std::string_view key,
                           std::string fallback = {}) {
  const base::json::Value* found = member_of(record, key);
  return found != nullptr && found->is_string() ? found->as_string() : std::move(fallback);
}

inline bool true_of(const base::json::Value& record, std::string_view key) {
  const base::json::Value* found = member_of(record, key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

// The member as text, none when it is missing or of another type.
inline std::optional<std::string> optional_text_of(const base::json::Value& record,
                                                   std::string_view key) {
  const base::json::Value* found = member_of(record, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string();
}

// A whole number that fits a signed 64-bit value; none for anything else (fractions too).
inline std::optional<std::int64_t> integer_value(const base::json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_i64()) return value->as_i64();
  if (value->is_u64() &&
      value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->as_u64());
  }
  return std::nullopt;
}

inline std::optional<std::int64_t> integer_of(const base::json::Value& record,
                                              std::string_view key) {
  return integer_value(member_of(record, key));
}

}  // namespace tallyport::server::api::answer_members
