#pragma once

#include <string>
#include <string_view>

#include "base/json/error.h"
#include "base/result.h"
#include "model/json_record.h"

namespace tallyport::server::api {

// Whether a body was well-formed JSON that does not fit (data: 422) or not JSON at all
// (syntax: 400).
enum class BodyErrorCategory : unsigned char { data, syntax };

// Why a request body could not be read. Kept for tests and debugging only: the client is
// told a fixed sentence, and neither the message nor the path is logged.
struct BodyReadError {
  BodyErrorCategory category = BodyErrorCategory::syntax;
  std::string message;
  // "." for the root, else keys joined by "." and positions as "[n]": inputs[2].format.
  std::string path = ".";

  bool operator==(const BodyReadError&) const = default;
};

template <typename T>
using BodyResult = base::Result<T, BodyReadError>;

BodyReadError to_body_error(base::json::JsonReadError error);

// Every request body reads through this one road: the record's declared members, then
// nothing but white space. Bodies refuse undeclared keys unless they say otherwise.
template <typename T>
struct RequestBody {
  static constexpr bool kRefuseUnknown = true;

  static BodyResult<T> deserialize(std::string_view body) {
    auto record = model::from_json_bytes<T>(body);
    if (!record) return to_body_error(std::move(record).error());
    return std::move(*record);
  }
};

}  // namespace tallyport::server::api
