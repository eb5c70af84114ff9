/*
 * Calls the collaboration and chat endpoints as team members and checks which rule answers first,
 * what counts against the request budget and how sessions end. Each test starts its own server
 * through the fixture and adds the members it needs. Refusals are compared with their full error
 * body, because several rules share a status and only the text shows which one spoke. The budget
 * is tested with the fixture's monotonic clock, so no test waits for a real minute.
 */
#include "server/http/team_server_fixture.h"

namespace tallyport::server::http {
namespace {

using testing::error_body;
using testing::Json;
using testing::parse;
using testing::Reply;
using testing::text_of;

const std::string kSession = "5e550000-0000-4000-8000-000000000001";

// `extra` is pasted before the closing brace and so must begin with a comma, as in
// ,"workflow_id":"nowhere".
std::string sync_body(const std::string& extra = {}) {
  return R"({"session_id":")" + kSession + R"(","view":"chat")" + extra + "}";
}

class CollaborationRoutesTest : public testing::TeamServerFixture {};

TEST_F(CollaborationRoutesTest,
       RequestChecksComeBeforeTheRoleAndTheBudgetBeforeTheRoomIntegration) {
  start();
  const Member reader = member("Reader", "feed_reader");
  const Member ann = member("Ann");
  const std::string forbidden =
      error_body("forbidden", "Your team role does not permit this operation.");
  // The reader may not sync at all, yet a bad session ID gets 422 and not the role's refusal,
  // which shows that the body is checked first. The same call with a good body below is refused
  // for the role.
  const Reply malformed = call("POST", "/api/collaboration/sync", reader.token,
                               R"({"session_id":"nope","view":"chat"})");
  EXPECT_EQ(malformed.status, 422u);
  EXPECT_EQ(malformed.body,
            error_body("invalid_request", "Session ID must be a canonical non-empty UUID."));
  EXPECT_EQ(call("POST", "/api/collaboration/sync", reader.token, sync_body()).body, forbidden);
  EXPECT_EQ(call("POST", "/api/collaboration/leave", reader.token,
                 R"({"session_id":")" + kSession + R"("})")
                .body,
            forbidden);
  EXPECT_EQ(call("GET", "/api/chat/rooms", reader.token).body, forbidden);

  const Reply unknown = call("POST", "/api/collaboration/sync", ann.token,
                             sync_body(R"(,"typing":true,"mood":"fine")"));
  EXPECT_EQ(unknown.status, 422u);
  EXPECT_EQ(unknown.body,
            error_body("invalid_json",
                       "The request must contain a valid JSON object matching this endpoint's "
                       "schema."));
  // 33,000 characters are more than the 32,768 bytes of 32 KiB. The field is also one the endpoint
  // does not take, so the 413 shows that size is checked before the schema.
  const Reply too_large = call("POST", "/api/collaboration/sync", ann.token,
                               sync_body(R"(,"x":")" + std::string(33000, 'x') + "\""));
  EXPECT_EQ(too_large.status, 413u);
  EXPECT_EQ(too_large.body,
            error_body("payload_too_large", "Collaboration requests are limited to 32 KiB."));

  // 360 syncs and history reads in a window; a sync of a room that does not exist is charged.
  const std::string missing = error_body("not_found", "The requested record was not found.");
  EXPECT_EQ(
      call("POST", "/api/collaboration/sync", ann.token, sync_body(R"(,"workflow_id":"nowhere")"))
          .body,
      missing);
  EXPECT_EQ(call("GET", "/api/chat/messages?workflow_id=nowhere", ann.token).body, missing);
  // The two requests for the missing room, these 357 syncs and the history read after them make
  // 360, so the next sync is the first one over. Ann's two refused bodies above were not charged;
  // had they been, the budget would have run out inside this loop.
  for (int i = 0; i < 357; ++i) {
    ASSERT_EQ(call("POST", "/api/collaboration/sync", ann.token, sync_body()).status, 200u);
  }
  EXPECT_EQ(call("GET", "/api/chat/messages", ann.token).status, 200u);
  const Reply limited = call("POST", "/api/collaboration/sync", ann.token, sync_body());
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(limited.header("retry-after"), "(none)");
  EXPECT_EQ(limited.body, error_body("rate_limited",
                                     "Too many collaboration requests. Retry after the current "
                                     "one-minute window."));
  // Rooms, marks and notifications are not charged.
  EXPECT_EQ(call("GET", "/api/chat/rooms", ann.token).status, 200u);
  EXPECT_EQ(call("POST", "/api/chat/read", ann.token, "{}").status, 200u);
  EXPECT_EQ(call("GET", "/api/chat/notifications", ann.token).status, 200u);
  // A full window on the test clock gives Ann her budget back.
  monotonic_.advance(std::chrono::seconds(60));
  EXPECT_EQ(call("POST", "/api/collaboration/sync", ann.token, sync_body()).status, 200u);
}

TEST_F(CollaborationRoutesTest, QueriesAndPathsThatDoNotReadAre400Integration) {
  start();
  const Member ann = member("Ann");
  const std::string unparsable =
      error_body("invalid_request",
                 "The request could not be parsed. Check the endpoint, path, and "
                 "parameter types.");
  // In turn: a negative count, a cursor that is no number, an unknown parameter, a repeated one,
  // and one that the notifications endpoint does not take.
  for (const char* target :
       {"/api/chat/messages?limit=-5", "/api/chat/messages?before=x", "/api/chat/messages?page=1",
        "/api/chat/messages?limit=1&limit=2", "/api/chat/notifications?room=team"}) {
    SCOPED_TRACE(target);
    const Reply r = call("GET", target, ann.token);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, unparsable);
  }
  // These three values do parse but break a rule of their field, so each gets that rule's message
  // in place of the general one. The escaped a%2Fb decodes to a/b.
  EXPECT_EQ(call("GET", "/api/chat/messages?before=0", ann.token).body,
            error_body("invalid_request", "The history cursor must be a positive message ID."));
  EXPECT_EQ(call("GET", "/api/chat/notifications?workflow_id=a%2Fb", ann.token).body,
            error_body("invalid_request", "The workflow ID is invalid."));
  EXPECT_EQ(call("POST", "/api/chat/read", ann.token, R"({"last_read_message_id":-1})").body,
            error_body("invalid_request", "Read cursor must be non-negative."));
}

TEST_F(CollaborationRoutesTest, LeaveEndsTheSessionAtOnceIntegration) {
  start();
  const Member ann = member("Ann");
  const Member bob = member("Bob");
  ASSERT_EQ(call("POST", "/api/collaboration/sync", ann.token, sync_body()).status, 200u);
  const std::string leave = R"({"session_id":")" + kSession + R"("})";
  // Bob names Ann's session and is told that he left, but hers goes on: his own sync next still
  // finds two members present.
  EXPECT_EQ(call("POST", "/api/collaboration/leave", bob.token, leave).body, R"({"left":true})");
  Reply seen = call("POST", "/api/collaboration/sync", bob.token,
                    R"({"session_id":"5e550000-0000-4000-8000-000000000002","view":"overview"})");
  EXPECT_EQ(parse(seen.body).find("presence")->as_array().size(), 2u);
  EXPECT_EQ(call("POST", "/api/collaboration/leave", ann.token, leave).body, R"({"left":true})");
  // Leaving a session that has already ended gives the same answer, so a client may repeat the
  // call.
  EXPECT_EQ(call("POST", "/api/collaboration/leave", ann.token, leave).body, R"({"left":true})");
  seen = call("POST", "/api/collaboration/sync", bob.token,
              R"({"session_id":"5e550000-0000-4000-8000-000000000002","view":"overview"})");
  // Copied out of the parsed answer, which is a temporary and is gone after this statement.
  const Json presence = *parse(seen.body).find("presence");
  ASSERT_EQ(presence.as_array().size(), 1u);
  EXPECT_EQ(text_of(presence.as_array()[0], "user_id"), bob.id);
}

}  // namespace
}  // namespace tallyport::server::http
