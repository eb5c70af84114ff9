#include "base/json/error.h"

#include <fmt/format.h>

namespace tallyport::base::json {

std::string JsonReadError::to_string() const {
  if (!has_position) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

JsonReadError member_error(std::string message) {
  JsonReadError e;
  e.message = std::move(message);
  e.failure_class = FailureClass::member;
  return e;
}

std::string expected_list(const std::string* texts, std::size_t n) {
  std::string out;
  if (n == 1) return "`" + texts[0] + "`";
  if (n == 2) return "`" + texts[0] + "` or `" + texts[1] + "`";
  out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += "`" + texts[i] + "`";
  }
  return out;
}

}  // namespace tallyport::base::json
