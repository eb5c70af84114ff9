/*
 * Builds chains of causes and joins them into one line. Wrapping puts the old message in front of
 * the old causes, so the order stays outermost first.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace tallyport::base {

Error Error::context(std::string message) const& {
  Error copy = *this;
  // The move selects the overload below; without it this call would pick itself and recurse
  // without end.
  return std::move(copy).context(std::move(message));
}

Error Error::context(std::string message) && {
  Error outer(std::move(message), kind_);
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& cause : causes_) outer.causes_.push_back(std::move(cause));
  return outer;
}

Error& Error::caused_by(std::string cause) {
  causes_.push_back(std::move(cause));
  return *this;
}

Error& Error::caused_by(const Error& cause) {
  causes_.reserve(causes_.size() + cause.causes_.size() + 1);
  // Added to "a", the cause "b: c" gives "a: b: c".
  causes_.push_back(cause.message_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
  kind_ = cause.kind_;
  return *this;
}

void unchecked_error() {
  std::fputs("Tallyport: internal error: the error of a success was asked for\n", stderr);
  std::abort();
}

std::string Error::to_string() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

}  // namespace tallyport::base
