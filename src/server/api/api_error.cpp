/*
 * Builds the API's failure answers and renders them as JSON responses. Named factories pair a
 * status and a code with a text for the client; `from_error` chooses an answer by the kind of a
 * lower-layer failure, and `json_rejection` does so for request bodies. The 500 answers of
 * `internal` go through `internal_because`, which puts the detail in `cause` and a fixed sentence
 * in the message. `into_response` gets its text from `body`, which reads only code, message and
 * revision, so the cause stays out of the answer.
 */
#include "server/api/api_error.h"

#include "base/json/value.h"
#include "base/json/writer.h"

namespace tallyport::server::api {
namespace {

// Cuts valid UTF-8 after `limit` scalar values; a character is never split.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on the
    // next lead byte. With limit 2 and the bytes 61 C3 A9 62, the count reaches 2 at C3, A9 is
    // passed over, and 62 at index 3 ends the result after three bytes.
    if ((byte & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// The program's own path from its source folder on: where a 500 was chosen.
std::string_view source_place(const char* file) {
  std::string_view path(file);
  // The last match counts: "/a/src/b/src/server/x.cpp" becomes "server/x.cpp". A path without a
  // match is kept whole. The result is a view into `file` and owns nothing.
  const std::size_t at = path.rfind("src/");
  return at == std::string_view::npos ? path : path.substr(at + 4);
}

ApiError internal_because(std::string cause) {
  ApiError error{500, "internal_error", std::string(kInternalMessage)};
  // Held through a shared pointer to const, so copies of the error refer to one text.
  error.cause = std::make_shared<const std::string>(std::move(cause));
  return error;
}

}  // namespace

std::string row_key(std::string_view name, std::string_view text) {
  std::string key(name);
  key += " \"";
  key += text;
  key += '"';
  return key;
}

std::string row_key(std::string_view name, std::int64_t number) {
  return std::string(name) + " " + std::to_string(number);
}

// The kind is internal, so `from_error` would also answer this error with the fixed 500 and not
// show its text.
base::Error unreadable_document(std::string_view table, std::string_view column,
                                std::string_view key) {
  std::string message = "The stored ";
  message += column;
  message += " of ";
  message += table;
  message += " row ";
  message += key;
  message += " does not read as its record";
  return base::Error(std::move(message), base::ErrorKind::internal);
}

ApiError ApiError::invalid_request(std::string message) {
  return {422, "invalid_request", std::move(message)};
}

ApiError ApiError::invalid_request_fmt(const base::Error& error) {
  return invalid_request(first_chars(error.message(), kMaxClientMessageChars));
}

ApiError ApiError::not_found() { return {404, "not_found", "The requested record was not found."}; }

ApiError ApiError::revision_conflict_with(std::int64_t revision) {
  ApiError e{409, "revision_conflict",
             "This workflow changed. Reload it and review the new revision before retrying."};
  // Kept apart from the message so that `body` can write it as a number.
  e.revision = revision;
  return e;
}

ApiError ApiError::server_busy() {
  return {503, "server_busy",
          "The team server is processing its current request limit. Retry shortly."};
}

ApiError ApiError::internal(const char* file, int line) {
  return internal_because("failed at " + std::string(source_place(file)) + ":" +
                          std::to_string(line));
}

// The failure's full text and the place go into the cause, ending for example in "(at
// server/x.cpp:12)"; the client's message does not depend on the failure.
ApiError ApiError::internal(const base::Error& failure, const char* file, int line) {
  return internal_because(failure.to_string() + " (at " + std::string(source_place(file)) + ":" +
                          std::to_string(line) + ")");
}

ApiError ApiError::from_error(const base::Error& error, const char* file, int line) {
  switch (error.kind()) {
    case base::ErrorKind::invalid_input:
      return invalid_request_fmt(error);
    case base::ErrorKind::not_found:
      return not_found();
    case base::ErrorKind::conflict:
      return {409, "conflict", first_chars(error.message(), kMaxClientMessageChars)};
    case base::ErrorKind::too_large:
      return {413, "payload_too_large", first_chars(error.message(), kMaxClientMessageChars)};
    case base::ErrorKind::busy:
      return server_busy();
    // Both kinds leave the switch for the 500 below it.
    case base::ErrorKind::io:
    case base::ErrorKind::internal:
      break;
  }
  // The place is passed on explicitly. Without these arguments the defaults would record this line
  // instead of the caller's.
  return internal(error, file, line);
}

ApiError ApiError::invalid_json(std::uint16_t status) {
  return {status, "invalid_json", std::string(kInvalidJsonMessage)};
}

ApiError ApiError::unparsable(std::uint16_t status) {
  return {status, "invalid_request", std::string(kUnparsableMessage)};
}

ApiError ApiError::unsupported_media_type() {
  return {415, "unsupported_media_type", "This endpoint requires application/json."};
}

// Shares status and code with the `too_large` case of `from_error`, which carries the error's own
// message instead of this fixed sentence.
ApiError ApiError::payload_too_large() {
  return {413, "payload_too_large", std::string(kBodyTooLargeMessage)};
}

ApiError ApiError::body_read_timeout() {
  return {408, "body_read_timeout", "The request body was not received in time. Retry the upload."};
}

ApiError ApiError::method_not_allowed() {
  return {405, "method_not_allowed", "This endpoint does not support that HTTP method."};
}

ApiError ApiError::invalid_host() {
  return {400, "invalid_host",
          "The Host header must match this server's configured public origin."};
}

ApiError ApiError::invalid_origin() {
  return {403, "invalid_origin",
          "Browser writes must originate from this team's configured origin."};
}

ApiError ApiError::credential_in_query() {
  return {400, "credential_in_query", "Send credentials only in the Authorization header."};
}

ApiError ApiError::unauthorized() {
  return {401, "unauthorized", "A valid, active team bearer credential is required."};
}

ApiError ApiError::forbidden() {
  return {403, "forbidden", "Your team role does not permit this operation."};
}

ApiError ApiError::member_exists() {
  return {409, "member_exists",
          "An active member already has this name. Use the existing account, or reset its "
          "access token if lost. Use distinct names for different people."};
}

ApiError ApiError::last_admin() {
  return {409, "last_admin",
          "Create another administrator before revoking the last active administrator."};
}

std::string ApiError::body() const {
  base::json::Value inner{base::json::Value::Object{}};
  inner.set("code", base::json::Value(code));
  inner.set("message", base::json::Value(message));
  base::json::Value outer{base::json::Value::Object{}};
  outer.set("error", std::move(inner));
  // Tests whether a revision is set, not its number, so revision 0 is written too. It stands
  // beside `error`, not inside it.
  if (revision) outer.set("revision", base::json::Value::integer(*revision));
  return base::json::to_compact(outer);
}

ApiResponse ApiError::into_response() const {
  ApiResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", "application/json");
  // Keyed on the code: other 503 answers carry no retry hint.
  if (code == "server_busy") response.headers.emplace_back("retry-after", "1");
  response.body = body();
  return response;
}

// Any difference is a conflict, whether the expected number is behind or ahead. Expected 4 with
// current 5 gives a 409 that carries revision 5.
ApiResult<void> ensure_revision(std::int64_t expected, std::int64_t current) {
  if (expected == current) return {};
  return ApiError::revision_conflict_with(current);
}

ApiError json_rejection(BodyFailure failure) {
  switch (failure) {
    case BodyFailure::unsupported_media_type:
      return ApiError::unsupported_media_type();
    case BodyFailure::too_large:
      return ApiError::payload_too_large();
    case BodyFailure::stream_failed:
      return ApiError::invalid_json(400);
    // Leaves the switch so that the return after it covers every remaining path of the function.
    case BodyFailure::timed_out:
      break;
  }
  return ApiError::body_read_timeout();
}

ApiError json_rejection(const BodyReadError& error) {
  // Only the category decides the status: `data` gives 422, any other category 400.
  return ApiError::invalid_json(error.category == BodyErrorCategory::data ? 422 : 400);
}

}  // namespace tallyport::server::api
