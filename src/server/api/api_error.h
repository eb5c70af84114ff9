#pragma once

// The one failure value of the team API and the rules that turn other failures into it.
// It renders to a plain answer record; the HTTP layer sends that record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "server/api/request_body.h"

namespace tallyport::server::api {

// Longest engine or validation message passed on to a client, in characters.
inline constexpr std::size_t kMaxClientMessageChars = 2000;

inline constexpr std::string_view kInternalMessage =
    "The operation could not be completed. No partial change was committed.";
inline constexpr std::string_view kInvalidJsonMessage =
    "The request must contain a valid JSON object matching this endpoint's schema.";
inline constexpr std::string_view kUnparsableMessage =
    "The request could not be parsed. Check the endpoint, path, and parameter types.";
inline constexpr std::string_view kBodyTooLargeMessage =
    "The request exceeds the 32 MiB HTTP body limit.";
// Said instead of the general 413 sentence by the enrichment start, whose limit is 32 KiB.
inline constexpr std::string_view kEnrichmentTooLargeMessage =
    "The request exceeds the 32 KiB HTTP body limit.";
// Said instead of the general 413 sentence by the collaboration routes limited to 32 KiB.
inline constexpr std::string_view kCollaborationTooLargeMessage =
    "Collaboration requests are limited to 32 KiB.";

// An answer without any HTTP library: status, headers in order (lower-case names), body.
struct ApiResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent after `body`, in order: large texts the answer shares with what the server keeps (the
  // run of a workflow detail), so they are neither copied nor joined.
  std::vector<std::shared_ptr<const std::string>> shared_body;
};

struct ApiError {
  std::uint16_t status = 500;
  // Always one of the program's literal texts.
  std::string_view code = "internal_error";
  std::string message = std::string(kInternalMessage);
  // Only on `revision_conflict`: the current revision of the record that changed.
  std::optional<std::int64_t> revision;
  // Only on a 500: why, as one text for the operator's log (the failure's chain and where it
  // became the answer). Never rendered and not compared; holds no token, key or body, since
  // no error message of the program ever carries one.
  std::shared_ptr<const std::string> cause;

  ApiError() = default;
  ApiError(std::uint16_t status_code, std::string_view error_code, std::string text)
      : status(status_code), code(error_code), message(std::move(text)) {}

  static ApiError invalid_request(std::string message);
  // The error's own message (not its causes), cut to its first 2,000 characters.
  static ApiError invalid_request_fmt(const base::Error& error);
  static ApiError not_found();
  static ApiError revision_conflict_with(std::int64_t revision);
  static ApiError server_busy();
  // The fixed 500. Its cause is the failure, where there is one, and the place in the program
  // that chose the answer (taken from the call).
  static ApiError internal(const char* file = __builtin_FILE(), int line = __builtin_LINE());
  static ApiError internal(const base::Error& failure, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE());

  // The answer of a failure of the layers below, chosen by its kind alone, never by its text:
  // invalid input 422 `invalid_request`, too large 413 `payload_too_large` and conflict 409
  // `conflict`, each with the error's own message cut as `invalid_request_fmt` cuts it;
  // not found 404 and busy 503 with their fixed answers; I/O and internal failures the fixed
  // 500, which never shows the cause.
  static ApiError from_error(const base::Error& error, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

  // The fixed answers of the HTTP layer, authentication and the member routes.
  static ApiError invalid_json(std::uint16_t status);
  static ApiError unparsable(std::uint16_t status);
  static ApiError unsupported_media_type();
  static ApiError payload_too_large();
  static ApiError body_read_timeout();
  static ApiError method_not_allowed();
  static ApiError invalid_host();
  static ApiError invalid_origin();
  static ApiError credential_in_query();
  static ApiError unauthorized();
  static ApiError forbidden();
  static ApiError member_exists();
  static ApiError last_admin();

  // Compact, keys in byte order: {"error":{"code":…,"message":…},"revision":…}.
  std::string body() const;
  ApiResponse into_response() const;

  // The answer alone: the cause is left out.
  bool operator==(const ApiError& other) const {
    return status == other.status && code == other.code && message == other.message &&
           revision == other.revision;
  }
};

template <typename T>
using ApiResult = base::Result<T, ApiError>;

// The optimistic-concurrency test of workflow writes.
ApiResult<void> ensure_revision(std::int64_t expected, std::int64_t current);

// How receiving a JSON body failed before the body reader ran.
enum class BodyFailure : unsigned char {
  unsupported_media_type,  // no content-type, or not application/json nor */*+json
  too_large,               // longer than the route's limit
  stream_failed,           // the connection or the chunked coding broke
  timed_out,               // the body deadline passed first
};

// The reader's message, path and transport error are dropped here.
ApiError json_rejection(BodyFailure failure);
ApiError json_rejection(const BodyReadError& error);
template <typename T>
ApiResult<T> json_rejection(BodyResult<T>&& outcome) {
  if (!outcome) return json_rejection(outcome.error());
  return std::move(*outcome);
}

namespace internal {

// Any failure becomes the fixed 500 answer; its cause goes only to the operator's log.
template <typename T, typename E>
ApiResult<T> or_internal(base::Result<T, E>&& outcome, const char* file, int line) {
  if (!outcome) {
    if constexpr (std::is_same_v<E, base::Error>) {
      return ApiError::internal(outcome.error(), file, line);
    } else {
      return ApiError::internal(file, line);
    }
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace internal

// Reading a JSON text stored in a column into its record. The reader's message is left out
// of the cause: it quotes the stored text, which holds what members sent.
template <typename T, typename E>
ApiResult<T> parse_json_or_internal(base::Result<T, E>&& outcome,
                                    const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
  if (!outcome) {
    return ApiError::internal(base::Error("A stored JSON document does not read as its record",
                                          base::ErrorKind::internal),
                              file, line);
  }
  return internal::or_internal(std::move(outcome), file, line);
}
// The row of a stored document, by its key: `id "wf"`, `id 5`, or several joined by ", ".
std::string row_key(std::string_view name, std::string_view text);
std::string row_key(std::string_view name, std::int64_t number);

// A document stored in `table`.`column` at the row `key` names (row_key) that does not read as
// its record. The operator's log learns the table, the column and the row, never the reader's
// message, which quotes the stored text.
base::Error unreadable_document(std::string_view table, std::string_view column,
                                std::string_view key);
inline ApiError unreadable_document_answer(std::string_view table, std::string_view column,
                                           std::string_view key,
                                           const char* file = __builtin_FILE(),
                                           int line = __builtin_LINE()) {
  return ApiError::internal(unreadable_document(table, column, key), file, line);
}

// Writing a record as JSON for a column, a digest or an audit entry.
template <typename T, typename E>
ApiResult<T> write_json_or_internal(base::Result<T, E>&& outcome,
                                    const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
  return internal::or_internal(std::move(outcome), file, line);
}
// Any SQL step.
template <typename T, typename E>
ApiResult<T> sql_or_internal(base::Result<T, E>&& outcome, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE()) {
  return internal::or_internal(std::move(outcome), file, line);
}

}  // namespace tallyport::server::api
