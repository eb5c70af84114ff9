#pragma once

// The checks that the collaboration and agent routes apply alike to what clients send, in the
// handlers, before a request permit is taken.

#include <cstddef>
#include <string_view>

#include "server/api/api_error.h"

namespace tallyport::server {

// Chat texts, after trimming.
inline constexpr std::size_t kChatTextMaxChars = 4000;
inline constexpr std::size_t kChatTextMaxBytes = 16000;

// 422 unless `text` is a UUID in its 36-character lower-case hyphenated form and not the nil
// UUID; the message is `label` followed by " must be a canonical non-empty UUID.".
api::ApiResult<void> require_canonical_uuid(std::string_view text, std::string_view label);

// 422 unless 1 to 128 bytes, each an ASCII letter or digit, "-", "." or "_".
api::ApiResult<void> require_workflow_id(std::string_view text);

// 422 unless exactly 64 ASCII hexadecimal digits, in either case.
api::ApiResult<void> require_indicator_id(std::string_view text);

// A control character other than tab, line feed and carriage return (U+0000 to U+001F and
// U+007F to U+009F) anywhere in valid UTF-8 text.
bool has_unsupported_control_char(std::string_view text);

// Without leading and trailing Unicode white space.
std::string_view trim_chat_text(std::string_view text);

// The chat text rule on trimmed text: 1 to 4,000 characters, at most 16,000 bytes and no
// unsupported control character.
bool is_valid_chat_text(std::string_view trimmed);

}  // namespace tallyport::server
