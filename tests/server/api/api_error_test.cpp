/*
 * Pins how failures turn into HTTP answers: status, code, message, optional revision and headers.
 * Errors arrive by several routes, from named constructors, body reading, engine errors sorted by
 * kind and storage results, and end as an ApiError that is rendered by body() or into_response().
 * The tables compare exact texts, since clients see them as written. Several cases also check that
 * internal details, such as causes or database messages, do not reach the answer.
 */
#include "server/api/api_error.h"

#include <gtest/gtest.h>

namespace tallyport::server::api {
namespace {

// The revision is written beside the error object rather than inside it, and is signed, so -3
// comes out as a plain number. The last case shows JSON escaping: the quote and the backslash gain
// a backslash, while the three UTF-8 bytes of the dash pass through unchanged.
TEST(ApiErrorTest, ConstructorBodies) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    const char* body;
  };
  const Case cases[] = {
      {ApiError::invalid_request("Name is required."), 422,
       R"({"error":{"code":"invalid_request","message":"Name is required."}})"},
      {ApiError::not_found(), 404,
       R"({"error":{"code":"not_found","message":"The requested record was not found."}})"},
      {ApiError::revision_conflict_with(12), 409,
       R"({"error":{"code":"revision_conflict","message":"This workflow changed. Reload it and )"
       R"(review the new revision before retrying."},"revision":12})"},
      {ApiError::revision_conflict_with(-3), 409,
       R"({"error":{"code":"revision_conflict","message":"This workflow changed. Reload it and )"
       R"(review the new revision before retrying."},"revision":-3})"},
      {ApiError::server_busy(), 503,
       R"({"error":{"code":"server_busy","message":"The team server is processing its current )"
       R"(request limit. Retry shortly."}})"},
      {ApiError::internal(), 500,
       R"({"error":{"code":"internal_error","message":"The operation could not be completed. )"
       R"(No partial change was committed."}})"},
      {ApiError::invalid_json(400), 400,
       R"({"error":{"code":"invalid_json","message":"The request must contain a valid JSON )"
       R"(object matching this endpoint's schema."}})"},
      {ApiError(503, "collaboration_busy", "Quote \" and \\ and \xE2\x80\x93 dash"), 503,
       "{\"error\":{\"code\":\"collaboration_busy\",\"message\":\"Quote \\\" and \\\\ and "
       "\xE2\x80\x93 dash\"}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.status, c.status) << c.body;
    EXPECT_EQ(c.error.body(), c.body);
  }
}

// Both answers have status 503, so the header follows from something narrower than the status:
// server_busy gets it and collaboration_busy does not. The vectors are compared in order, which
// also fixes content-type as the first header.
TEST(ApiErrorTest, RetryAfterOnlyForServerBusy) {
  const ApiResponse busy = ApiError::server_busy().into_response();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"content-type", "application/json"}, {"retry-after", "1"}}));
  const ApiResponse other = ApiError(503, "collaboration_busy", "Busy.").into_response();
  EXPECT_EQ(
      other.headers,
      (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"}}));
  EXPECT_EQ(other.body, R"({"error":{"code":"collaboration_busy","message":"Busy."}})");
}

// The limit is inclusive: exactly 2,000 characters come back whole. The attached cause must not
// appear in the message.
TEST(ApiErrorTest, EngineMessagesAreCutToTwoThousandCharacters) {
  base::Error engine(std::string(2000, 'a'));
  engine.caused_by("hidden cause");
  EXPECT_EQ(ApiError::invalid_request_fmt(engine).message, std::string(2000, 'a'));
  // 2,500 two-byte characters: the cut counts characters and never splits one.
  std::string long_text;
  // This makes 5,000 bytes. Keeping 2,000 characters of two bytes leaves 4,000 bytes, hence the
  // substr length below; a cut by bytes would have stopped at 1,000 characters.
  for (int i = 0; i < 2500; ++i) long_text += "\xC3\xA9";
  const ApiError cut = ApiError::invalid_request_fmt(base::Error(long_text));
  EXPECT_EQ(cut.status, 422);
  EXPECT_EQ(cut.code, "invalid_request");
  EXPECT_EQ(cut.message, long_text.substr(0, 4000));
}

// Equal revisions pass. On a mismatch the conflict carries the second argument, here 4, so the
// arguments cannot be swapped without telling the client the wrong revision.
TEST(ApiErrorTest, EnsureRevision) {
  EXPECT_TRUE(ensure_revision(4, 4).has_value());
  auto stale = ensure_revision(3, 4);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), ApiError::revision_conflict_with(4));
}

// Malformed JSON and well-formed JSON that does not fit the schema share a code and a message, and
// differ in status alone: 400 for syntax, 422 for data. The reader's own text, such as the missing
// field name, is dropped in favour of the fixed sentence.
TEST(ApiErrorTest, BodyRejections) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    std::string_view code;
    const char* message;
  };
  const Case cases[] = {
      {json_rejection(BodyFailure::unsupported_media_type), 415, "unsupported_media_type",
       "This endpoint requires application/json."},
      {json_rejection(BodyFailure::too_large), 413, "payload_too_large",
       "The request exceeds the 32 MiB HTTP body limit."},
      {json_rejection(BodyFailure::stream_failed), 400, "invalid_json",
       "The request must contain a valid JSON object matching this endpoint's schema."},
      {json_rejection(BodyFailure::timed_out), 408, "body_read_timeout",
       "The request body was not received in time. Retry the upload."},
      {json_rejection(BodyReadError{BodyErrorCategory::syntax, "EOF while parsing", "."}), 400,
       "invalid_json",
       "The request must contain a valid JSON object matching this endpoint's schema."},
      {json_rejection(BodyReadError{BodyErrorCategory::data, "missing field `name`", "."}), 422,
       "invalid_json",
       "The request must contain a valid JSON object matching this endpoint's schema."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.status, c.status) << c.message;
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_FALSE(c.error.revision.has_value());
  }
}

// Messages for invalid_input, conflict and too_large are passed on, cut to the character limit
// where long. The not_found, busy, io and internal kinds get fixed sentences instead, so the file
// path in the io case stays out of the answer. The conflict kind has its own code and no revision,
// unlike revision_conflict.
TEST(ApiErrorTest, FailuresBelowAreAnsweredByTheirKind) {
  using base::ErrorKind;
  // The text has 1999 + 1 + 4 = 2,004 characters. The 2,000th is the two-byte one, so the kept
  // part is 1999 + 2 = 2,001 bytes, and a cut at 2,000 bytes would split it.
  const std::string long_message = std::string(1999, 'a') + "\xC3\xA9" + "tail";
  const struct {
    ErrorKind kind;
    std::string message;
    std::uint16_t status;
    std::string_view code;
    std::string answered;
  } cases[] = {
      {ErrorKind::invalid_input, "Select at least one indicator", 422, "invalid_request",
       "Select at least one indicator"},
      {ErrorKind::invalid_input, long_message, 422, "invalid_request",
       long_message.substr(0, 2001)},
      {ErrorKind::not_found, "Profile not found", 404, "not_found",
       "The requested record was not found."},
      {ErrorKind::conflict, "Selected evidence changed; rescan the source", 409, "conflict",
       "Selected evidence changed; rescan the source"},
      {ErrorKind::too_large, "Review exceeds 250,000 observations", 413, "payload_too_large",
       "Review exceeds 250,000 observations"},
      {ErrorKind::too_large, long_message, 413, "payload_too_large", long_message.substr(0, 2001)},
      {ErrorKind::busy, "Data directory is in use", 503, "server_busy",
       "The team server is processing its current request limit. Retry shortly."},
      {ErrorKind::io, "Write /srv/team/secret.json", 500, "internal_error",
       "The operation could not be completed. No partial change was committed."},
      {ErrorKind::internal, "broken invariant", 500, "internal_error",
       "The operation could not be completed. No partial change was committed."},
  };
  for (const auto& c : cases) {
    base::Error error(c.message, c.kind);
    error.caused_by("No space left on device");
    const ApiError answer = ApiError::from_error(error);
    EXPECT_EQ(answer.status, c.status) << c.message;
    EXPECT_EQ(answer.code, c.code) << c.message;
    EXPECT_EQ(answer.message, c.answered) << c.message;
    EXPECT_FALSE(answer.revision.has_value());
    // Causes stay on the server, whatever the kind.
    EXPECT_EQ(answer.body().find("No space"), std::string::npos) << c.message;
  }
  // An engine error of kind busy must also bring the retry-after header, not just the same status
  // and code.
  EXPECT_EQ(ApiError::from_error(base::Error("busy", ErrorKind::busy)).into_response().headers,
            ApiError::server_busy().into_response().headers);
}

// The wrappers let a good result through with its value and replace a failure with the general
// internal error, so the original text, here the word locked, is lost to the client.
TEST(ApiErrorTest, StorageFailuresBecomeInternal) {
  auto sql = sql_or_internal(base::Result<int>(base::Error("database is locked")));
  ASSERT_FALSE(sql.has_value());
  EXPECT_EQ(sql.error(), ApiError::internal());
  EXPECT_EQ(sql.error().body().find("locked"), std::string::npos);
  auto parsed = parse_json_or_internal(base::Result<std::string>(std::string("ok")));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, "ok");
  EXPECT_FALSE(write_json_or_internal(base::Status(base::Error("full"))).has_value());
  EXPECT_TRUE(write_json_or_internal(base::Status()).has_value());
}

}  // namespace
}  // namespace tallyport::server::api
