/*
 * Builds the failure of a team request from a refused answer, a plain text or a reader's error,
 * and formats it for display. A status of 0 marks a failure without an answer, and both formatters
 * branch on it before they mention HTTP.
 */
#include "gui/team/http/team_failure.h"

#include <fmt/format.h>

#include <utility>

#include "base/http.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "gui/team/collaboration/live_records.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// Null for anything but an object, so lookups can be chained: if `error` is a plain string, its
// `code` is simply absent.
const Value* member(const Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

}  // namespace

TeamFailure TeamFailure::refused(long status, std::string_view body,
                                 std::string_view default_message) {
  TeamFailure failure;
  failure.status = static_cast<int>(status);
  // Set before parsing, so the early return for a body that is not JSON still gives a complete
  // failure.
  failure.message = std::string(default_message);
  auto parsed = base::json::parse_json_value(body);
  if (!parsed) return failure;
  if (const Value* error = member(*parsed, "error")) {
    if (const Value* code = member(*error, "code"); code != nullptr && code->is_string()) {
      failure.code = code->as_string();
    }
    // An empty message says nothing, so the default one stands.
    if (const Value* message = member(*error, "message");
        message != nullptr && message->is_string() && !message->as_string().empty()) {
      failure.message = message->as_string();
    }
  }
  // The revision stands beside `error`, not inside it, and is read even when there is no error
  // object.
  failure.revision = json_integer(member(*parsed, "revision"));
  return failure;
}

TeamFailure TeamFailure::without_answer(std::string text) {
  TeamFailure failure;
  failure.message = std::move(text);
  return failure;
}

TeamFailure unreadable_answer(std::string_view reason) {
  return TeamFailure::without_answer(fmt::format(
      "Server returned an unreadable response: {}. Reload before retrying a change.", reason));
}

std::string team_failure_text(const TeamFailure& failure) {
  if (!failure.answered()) return failure.message;
  std::string_view phrase = base::http::reason_phrase(failure.status);
  if (phrase.empty()) phrase = "<unknown status code>";
  // Status 409 with code revision_conflict gives "HTTP 409 Conflict: [revision_conflict] " and
  // then the message. An answer without a code shows empty brackets.
  return fmt::format("HTTP {} {}: [{}] {}", failure.status, phrase, failure.code, failure.message);
}

std::string live_failure_text(const TeamFailure& failure) {
  if (!failure.answered()) return failure.message;
  return fmt::format("HTTP {}: {}", failure.status, failure.message);
}

}  // namespace tallyport::gui
