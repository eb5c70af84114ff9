#pragma once

// The status strip's one outcome message: each action's notice or error replaces the last.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tallyport::gui {

struct StatusMessage {
  enum class Kind { notice, error };
  Kind kind = Kind::notice;
  std::string text;
  bool operator==(const StatusMessage&) const = default;
};

class StatusLine {
 public:
  void set_notice(std::string_view text) { set(StatusMessage::Kind::notice, std::string(text)); }
  void set_notice_text(std::string text) { set(StatusMessage::Kind::notice, std::move(text)); }
  void set_error(std::string_view text) { set(StatusMessage::Kind::error, std::string(text)); }
  void set_error_text(std::string text) { set(StatusMessage::Kind::error, std::move(text)); }
  // Shows only the outermost message of the error.
  void set_error_from(const base::Error& error) { set_error_text(error.message()); }
  // The strip's dismiss button.
  void dismiss() { message_.reset(); }

  const std::optional<StatusMessage>& message() const { return message_; }

 private:
  void set(StatusMessage::Kind kind, std::string text) {
    message_ = StatusMessage{kind, std::move(text)};
  }

  std::optional<StatusMessage> message_;
};

}  // namespace tallyport::gui
