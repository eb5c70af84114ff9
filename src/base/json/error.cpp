/*
 * Builds the errors of the JSON readers: a message with an optional position, and a path put
 * together from the inside out, each step going in front as the error leaves a member or element.
 */
#include "base/json/error.h"

#include <fmt/format.h>

namespace tallyport::base::json {

std::string JsonReadError::to_string() const {
  if (!has_position) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// A following key needs a "." before it; a following position does not.
void join_rest(std::string& head, const std::string& rest) {
  if (rest.empty()) return;
  if (rest.front() != '[') head += '.';
  head += rest;
}

}  // namespace

void JsonReadError::prepend_key(std::string_view key) {
  std::string head(key);
  join_rest(head, path);
  path = std::move(head);
}

void JsonReadError::prepend_index(std::size_t index) {
  // An error at `b` that leaves element 2 and then key `a` has the path `[2].b`, then `a[2].b`.
  std::string head = fmt::format("[{}]", index);
  join_rest(head, path);
  path = std::move(head);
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
