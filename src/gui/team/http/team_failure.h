#pragma once

// How a team request or a live update failed, as a value: the server's refusal (its HTTP status,
// the API error's code and message, and the current revision when the error carries one), or a
// failure that came with no answer to read (the connection, a time-out, an unreadable or
// oversized answer, a download that could not be written). It travels from the HTTP client to
// the view that acts on it; what a failure means is decided from these fields, never from its
// text, and the text shown for it is made once, by the two formatters below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyport::gui {

inline constexpr std::string_view kDefaultRefusalMessage =
    "Request rejected. Check the server and your access.";

struct TeamFailure {
  // The answer's status; 0 when no answer was read.
  int status = 0;
  // `error.code` of the answer; empty when it had none.
  std::string code;
  // `error.message` of the answer, or the whole text of a failure without an answer.
  std::string message;
  // The `revision` member of the answer, when it is an integer.
  std::optional<std::int64_t> revision;

  // A refused answer: its status with the error code, message and revision its body carries;
  // a body that is not JSON, or lacks them, gives no code and `default_message`.
  static TeamFailure refused(long status, std::string_view body,
                             std::string_view default_message = kDefaultRefusalMessage);
  // A failure with no answer; `text` is what the user sees.
  static TeamFailure without_answer(std::string text);

  bool answered() const { return status != 0; }
  // The sign-in is no longer accepted (401), or no longer allowed in (403).
  bool unauthorized() const { return status == 401; }
  bool forbidden() const { return status == 403; }
  // The record changed on the server since it was loaded.
  bool stale_record() const { return code == "revision_conflict" || code == "digest_conflict"; }

  bool operator==(const TeamFailure&) const = default;
};

// The failure of an answer that is not JSON, or not the record its request reads: `reason` is
// the reader's error.
TeamFailure unreadable_answer(std::string_view reason);

// The team tab's text of a failed request: "HTTP {status} {reason phrase}: [{code}] {message}"
// for a refused answer ("<unknown status code>" for a status without a standard phrase), else
// the failure's own text.
std::string team_failure_text(const TeamFailure& failure);

// The live status's text of a failed sync or graph fetch: "HTTP {status}: {message}" for a
// refused or unreadable answer, else the failure's own text.
std::string live_failure_text(const TeamFailure& failure);

}  // namespace tallyport::gui
