/*
 * Tests a whole collaboration sync: the checks on the request, then the body that charges the
 * request budget, looks up the room, moves the read mark and gathers feeds, presence and rooms
 * into one JSON answer. Tests build a request with a fixed session, change the fields they are
 * about and send it as a given member. The database and state_ live through all calls of one test,
 * so read marks and the spent budget carry over from one call to the next.
 */
#include "server/collaboration/sync.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;

const std::string kSession = "5e550000-0000-4000-8000-000000000001";
// The parentheses matter: with braces this would be a string of two characters instead of 64.
const std::string kSyncIndicator(64, 'a');

class SyncTest : public testing::CollaborationFixture {
 protected:
  // Cursors, read mark, indicator and typing keep their defaults, so a test sets just the fields
  // it needs.
  api::SyncRequest request(const RoomId& room = std::nullopt, const std::string& view = "chat") {
    api::SyncRequest r;
    r.session_id = kSession;
    r.workflow_id = room;
    r.view = view;
    return r;
  }
  // Calls the body directly, as check_sync_request has a test of its own. The same state_ and
  // clocks go into each call, so the calls share one budget.
  api::ApiResult<Json> sync(const api::User& who, const api::SyncRequest& r) {
    return sync_collaboration_body(db_, state_, who, r, clock_, monotonic_);
  }
  CollaborationState state_;
};

TEST_F(SyncTest, HandlerChecksComeInTheirOrder) {
  const api::ApiError bad_view =
      api::ApiError::invalid_request("Use a supported view and non-negative sync cursors.");
  api::SyncRequest r = request();
  EXPECT_OK(check_sync_request(r));
  // Session and workflow are both bad here and the session's error wins. In the next step the
  // workflow's error wins over the bad view, which proves the order.
  r.session_id = "{" + kSession + "}";
  r.workflow_id = "a/b";
  EXPECT_EQ(check_sync_request(r).error(),
            api::ApiError::invalid_request("Session ID must be a canonical non-empty UUID."));
  r.session_id = kSession;
  // Views are matched with their letter case, so Chat is not chat.
  r.view = "Chat";
  EXPECT_EQ(check_sync_request(r).error(),
            api::ApiError::invalid_request("The workflow ID is invalid."));
  r.workflow_id.reset();
  EXPECT_EQ(check_sync_request(r).error(), bad_view);
  r.view = "graph";
  // The view is valid from here on, so the shared message can only come from the negative cursor.
  r.after_edit = -1;
  EXPECT_EQ(check_sync_request(r).error(), bad_view);
  r.after_edit = 0;
  r.read_up_to = -1;
  EXPECT_EQ(check_sync_request(r).error(), bad_view);
}

TEST_F(SyncTest, TheTeamRoomSyncCarriesEveryKeyInByteOrder) {
  const api::User ann = member("Ann");
  api::SyncRequest r = request(std::nullopt, "review");
  // Neither value survives into the answer below: the team room's presence entry has selected_ioc
  // null and typing false.
  r.selected_ioc = kSyncIndicator;
  r.typing = true;
  auto answer = sync(ann, r);
  ASSERT_OK(answer);
  // The answer is compared as text, so a new key has to be added here at its place in byte order,
  // as activity_has_more stands before agent_catalog_revision. The times are literal because the
  // fixture's clock stands at 12:00.
  EXPECT_EQ(compact(*answer),
            R"({"activity":[],"activity_has_more":false,"agent_catalog_revision":0,)"
            R"("agent_jobs":[],"edits":[],"edits_has_more":false,"has_more":false,"messages":[],)"
            R"("messages_has_more":false,"messages_has_older":false,"next_activity":0,)"
            R"("next_edit":0,"next_message":0,"notifications":[],"presence":[{"kind":"human",)"
            R"("last_seen_at":"2026-03-01T12:00:00+00:00","name":"Ann","role":"viewer",)"
            R"("selected_ioc":null,"session_id":")" +
                kSession + R"(","typing":false,"user_id":")" + ann.id +
                R"(","view":"review","workflow_id":null}],"rooms":[{"last_message_id":0,)"
                R"("last_read_id":0,"mentions":0,"name":"Team room","room_key":"team",)"
                R"("unread":0,"workflow_id":null}],"server_time":"2026-03-01T12:00:00+00:00",)"
                R"("user":{"created_at":"2026-01-01T00:00:00+00:00","id":")" +
                ann.id +
                R"(","kind":"human","name":"Ann","revoked_at":null,"role":"viewer"},)"
                R"("workflow_id":null,"workflow_revision":null})");
}

TEST_F(SyncTest, ARoomSyncKeepsOnlyAnIndicatorOfTheRoomsCurrentRun) {
  workflow("w1", "One", 3, R"({"review":{"indicators":[{"id":")" + kSyncIndicator + R"("}]}})");
  workflow("w2", "Two");
  const api::User ann = member("Ann");
  // An indicator that does not fit is dropped without an error: capitals instead of small letters,
  // an id the run does not list, a room without that indicator, or the team room.
  const struct {
    RoomId room;
    std::string indicator;
    bool kept;
  } cases[] = {
      {std::string("w1"), kSyncIndicator, true},
      {std::string("w1"), std::string(64, 'A'), false},
      {std::string("w1"), std::string(64, 'b'), false},
      {std::string("w2"), kSyncIndicator, false},
      {std::nullopt, kSyncIndicator, false},
  };
  for (const auto& c : cases) {
    api::SyncRequest r = request(c.room);
    r.selected_ioc = c.indicator;
    auto answer = sync(ann, r);
    ASSERT_OK(answer);
    const Json& mine = answer->find("presence")->as_array().back();
    EXPECT_EQ(mine.find("selected_ioc")->is_string(), c.kept);
  }
  api::SyncRequest r = request(std::string("w1"));
  auto answer = sync(ann, r);
  ASSERT_OK(answer);
  EXPECT_EQ(answer->find("workflow_revision")->as_u64(), 3u);
  // With 63 letters the id is malformed and the whole call fails, whereas the 64-letter ids above
  // were merely dropped.
  r.selected_ioc = std::string(63, 'a');
  EXPECT_EQ(sync(ann, r).error(), api::ApiError::invalid_request("The indicator ID is invalid."));
}

TEST_F(SyncTest, TheBudgetIsChargedBeforeTheRoomIsLookedUp) {
  const api::User ann = member("Ann");
  // These 359 calls and the one for the unknown room use up a budget of 360. The 429 that follows
  // shows that the call ending in not_found was charged too.
  for (int i = 0; i < 359; ++i) ASSERT_OK(sync(ann, request()));
  EXPECT_EQ(sync(ann, request(std::string("nowhere"))).error(), api::ApiError::not_found());
  EXPECT_EQ(sync(ann, request()).error(),
            (api::ApiError{
                429, "rate_limited",
                "Too many collaboration requests. Retry after the current one-minute window."}));
  // The window is measured on the monotonic clock, and exactly 60 seconds are enough to open a new
  // one.
  monotonic_.advance(std::chrono::seconds(60));
  EXPECT_OK(sync(ann, request()));
}

TEST_F(SyncTest, ReadUpToAdvancesTheMarkInAnyViewAndNotificationsComeInChatOnly) {
  const api::User ann = member("Ann");
  const api::User bob = member("Bob");
  message(bob, std::nullopt, "one");
  message(bob, std::nullopt, "two");
  api::SyncRequest r = request(std::nullopt, "graph");
  // The two messages have ids 1 and 2. A mark of 0 lies before both and leaves two unread; a mark
  // of 1 leaves one.
  r.read_up_to = 0;
  auto answer = sync(ann, r);
  ASSERT_OK(answer);
  EXPECT_EQ(answer->find("rooms")->as_array()[0].find("unread")->as_u64(), 2u);
  EXPECT_EQ(answer->find("notifications")->as_array().size(), 0u);
  r.read_up_to = 1;
  answer = sync(ann, r);
  EXPECT_EQ(answer->find("rooms")->as_array()[0].find("unread")->as_u64(), 1u);
  // The mark of 1 outlives the call that set it, which fits the single notification. The messages
  // feed goes by its own cursor and not by the mark, so it still returns both messages.
  r.view = "chat";
  r.read_up_to.reset();
  answer = sync(ann, r);
  EXPECT_EQ(answer->find("notifications")->as_array().size(), 1u);
  EXPECT_EQ(answer->find("messages")->as_array().size(), 2u);
  EXPECT_EQ(answer->find("next_message")->as_u64(), 2u);
}

}  // namespace
}  // namespace tallyport::server
