#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyport::base {

// What went wrong, for callers that choose a status code or exit status from an error instead
// of reading its text.
enum class ErrorKind {
  invalid_input,  // the request or its input is malformed or refused by a rule
  not_found,      // a named thing does not exist
  conflict,       // the thing exists or changed in a way that forbids the operation
  too_large,      // an input or result is over a limit
  busy,           // a lock or permit is held by someone else; trying later may succeed
  io,             // the operating system, a database or the network failed
  internal,       // a broken invariant of this program
};

// An error is a message with the chain of causes that led to it, outermost first.
// `to_string` joins them as "message: cause: cause". The kind travels with the chain: an error
// given context keeps the kind of the error it wraps.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::invalid_input)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  // Causes, from the one closest to this error to the deepest.
  const std::vector<std::string>& causes() const { return causes_; }
  ErrorKind kind() const { return kind_; }

  // Returns a new error with `message` on the outside and this error as its cause.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  // Appends a deeper cause.
  Error& caused_by(std::string cause);
  // Appends another error's chain as deeper causes; its kind becomes this error's kind.
  Error& caused_by(const Error& cause);

  Error& with_kind(ErrorKind kind) & {
    kind_ = kind;
    return *this;
  }
  Error&& with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  std::string to_string() const;

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  ErrorKind kind_ = ErrorKind::invalid_input;
};

}  // namespace tallyport::base
