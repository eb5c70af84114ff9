/*
 * Reads typed members out of in-memory values and words the errors for those that do not fit. Each
 * reader looks at the type the value holds: a wrong type is worded by value_invalid_type, while a
 * whole number outside its bounds becomes an "invalid value" that names it. The record and list
 * templates in the header add the key or index to an error as it passes outwards.
 */
#include "base/json/record.h"

#include <fmt/format.h>

#include <vector>

#include "base/text.h"
namespace tallyport::base::json {

std::string unknown_field_message(const RecordShape& shape, std::string_view key) {
  std::vector<std::string> keys;
  keys.reserve(shape.members.size());
  for (const auto& m : shape.members) keys.emplace_back(m.key);
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", echoed_text(key));
  return fmt::format("unknown field `{}`, expected {}", echoed_text(key),
                     expected_list(keys.data(), keys.size()));
}

JsonReadError value_invalid_type(const Value& v, std::string_view expected) {
  return member_error(fmt::format("invalid type: {}, expected {}", v.describe(), expected));
}

JsonResult<std::string> value_read_string(Value&& v, std::string_view expected) {
  if (!v.is_string()) return value_invalid_type(v, expected);
  // The text is moved out, so the caller's value is still a string afterwards but its content is
  // unspecified.
  return std::move(v.as_string());
}

JsonResult<std::optional<std::string>> value_read_optional_string(Value&& v,
                                                                  std::string_view expected) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return value_invalid_type(v, expected);
  return std::optional<std::string>(std::move(v.as_string()));
}

JsonResult<std::uint64_t> value_read_unsigned(Value&& v, std::string_view expected,
                                              std::uint64_t max) {
  if (v.is_u64()) {
    if (v.as_u64() <= max) return v.as_u64();
    return member_error(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
  }
  // Value keeps only negative whole numbers as i64, so -5 has the right type but can never fit
  // here.
  if (v.is_i64()) {
    return member_error(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
  }
  return value_invalid_type(v, expected);
}

JsonResult<std::int64_t> value_read_signed(Value&& v, std::string_view expected, std::int64_t min,
                                           std::int64_t max) {
  if (v.is_u64()) {
    // `max` must not be negative, as the cast would make it a huge bound. Once the number is
    // within it, the cast to signed cannot overflow.
    if (v.as_u64() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v.as_u64());
    return member_error(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
  }
  if (v.is_i64()) {
    if (v.as_i64() >= min && v.as_i64() <= max) return v.as_i64();
    return member_error(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
  }
  return value_invalid_type(v, expected);
}

JsonResult<double> value_read_double(Value&& v, std::string_view expected) {
  if (v.is_f64()) return v.as_f64();
  // Whole numbers are accepted too; beyond 2^53 they may round, so 9007199254740993 is read as
  // 9007199254740992.
  if (v.is_u64()) return static_cast<double>(v.as_u64());
  if (v.is_i64()) return static_cast<double>(v.as_i64());
  return value_invalid_type(v, expected);
}

JsonResult<bool> value_read_bool(Value&& v, std::string_view expected) {
  if (v.is_bool()) return v.as_bool();
  return value_invalid_type(v, expected);
}

// Returns the position in `texts` of a name given as a string or as a one-key map with a null
// payload: with texts a and b, both "b" and {"b": null} give 1.
JsonResult<std::size_t> value_read_enum(Value&& v, const std::string_view* texts, std::size_t n) {
  auto match = [&](std::string_view s) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < n; ++i) {
      if (texts[i] == s) return i;
    }
    std::vector<std::string> all(texts, texts + n);
    return member_error(fmt::format("unknown variant `{}`, expected {}", echoed_text(s),
                                    expected_list(all.data(), all.size())));
  };
  if (v.is_string()) return match(v.as_string());
  if (v.is_object()) {
    auto& obj = v.as_object();
    if (obj.size() != 1) {
      return member_error("invalid value: map, expected map with a single key");
    }
    auto& [key, payload] = *obj.begin();
    auto m = match(key);
    // An unknown name is reported before the payload is looked at.
    if (!m) return m;
    if (!payload.is_null()) return value_invalid_type(payload, "unit");
    return m;
  }
  return value_invalid_type(v, "string or map");
}

}  // namespace tallyport::base::json
