#include "server/collaboration/request_checks.h"

#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::server {

namespace {

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  bool nonzero = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      nonzero = nonzero || c != '0';
    } else {
      return false;
    }
  }
  return nonzero;
}

}  // namespace

api::ApiResult<void> require_canonical_uuid(std::string_view text, std::string_view label) {
  if (is_canonical_uuid(text)) return {};
  return api::ApiError::invalid_request(std::string(label) +
                                        " must be a canonical non-empty UUID.");
}

api::ApiResult<void> require_workflow_id(std::string_view text) {
  bool valid = !text.empty() && text.size() <= 128;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const char c = text[i];
    valid = base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  }
  if (valid) return {};
  return api::ApiError::invalid_request("The workflow ID is invalid.");
}

api::ApiResult<void> require_indicator_id(std::string_view text) {
  bool valid = text.size() == 64;
  for (std::size_t i = 0; valid && i < text.size(); ++i) valid = base::is_ascii_hex_digit(text[i]);
  if (valid) return {};
  return api::ApiError::invalid_request("The indicator ID is invalid.");
}

bool has_unsupported_control_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = base::utf8_next(text, pos);
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    if (control && cp != '\t' && cp != '\n' && cp != '\r') return true;
  }
  return false;
}

std::string_view trim_chat_text(std::string_view text) { return base::trim(text); }

bool is_valid_chat_text(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.size() > kChatTextMaxBytes) return false;
  if (base::utf8_count_scalars(trimmed) > kChatTextMaxChars) return false;
  return !has_unsupported_control_char(trimmed);
}

}  // namespace tallyport::server
