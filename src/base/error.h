#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyport::base {

// An error is a message with the chain of causes that led to it, outermost first.
// `to_string` joins them as "message: cause: cause".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // Causes, from the one closest to this error to the deepest.
  const std::vector<std::string>& causes() const { return causes_; }

  // Returns a new error with `message` on the outside and this error as its cause.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  // Appends a deeper cause.
  Error& caused_by(std::string cause);

  std::string to_string() const;

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace tallyport::base
