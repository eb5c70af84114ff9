#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tallyport::base::json {

// Whether a failure came from the text scanner (the input is not well-formed JSON or
// breaks a reader limit) or from a record reader (well-formed JSON that does not fit).
// Request bodies answer the first with 400 and the second with 422.
enum class FailureClass : unsigned char { text, member };

// The text failures that a caller words for its own input, told by this kind rather than by
// the message; every other failure is `other`.
enum class TextFault : unsigned char { other, number_out_of_range };

struct JsonReadError {
  std::string message;
  bool has_position = false;
  std::size_t line = 0;
  std::size_t column = 0;
  FailureClass failure_class = FailureClass::text;
  TextFault text_fault = TextFault::other;
  // Where the failing value sits below the document's root: keys joined by ".", array
  // positions as "[n]" right after their parent; empty for the root itself.
  std::string path;

  // The path with the root written ".".
  std::string path_text() const { return path.empty() ? "." : path; }
  // Readers add their own step while the error travels out of a member or element.
  void prepend_key(std::string_view key);
  void prepend_index(std::size_t index);

  // "{message} at line {line} column {column}", or the message alone for errors read
  // from in-memory values, which carry no position.
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }
  bool operator==(const JsonReadError&) const = default;
};

template <typename T>
using JsonResult = Result<T, JsonReadError>;
using JsonStatus = Result<void, JsonReadError>;

// Member failures without a position (the value road, and record readers before the
// reader places them).
JsonReadError member_error(std::string message);

// "one `a`", "`a` or `b`", "one of `a`, `b`, `c`" as serde-style expectation lists.
std::string expected_list(const std::string* texts, std::size_t n);

template <typename Container>
std::string expected_list(const Container& texts) {
  std::vector<std::string> parts;
  for (const auto& t : texts) parts.emplace_back(t);
  return expected_list(parts.data(), parts.size());
}

}  // namespace tallyport::base::json
