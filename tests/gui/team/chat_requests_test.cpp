/*
 * Checks the requests behind the team chat: sending a draft, paging back through history, editing
 * a message and marking a room as read. A typical test starts a request on a TeamState, where it
 * waits on a held worker, then calls answer to supply a result, run the worker and apply the
 * reply. It then looks at both ends: the method, URL and JSON body recorded by the fake exchange,
 * and the feed, draft and status text left in the state. Because the test decides when the answer
 * arrives, it can edit the draft or switch rooms while a request is in flight. Time formatting is
 * tested at the end without the fixture.
 */
#include "gui/team/collaboration/chat_requests.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

// Builds only the keys these tests need. An edit_version of 0 stands for a message whose version
// doesn't matter to the test.
Value message(std::int64_t id, std::string body, std::int64_t version = 0) {
  return Value::Object{{"id", Value::integer(id)},
                       {"body", std::move(body)},
                       {"edit_version", Value::integer(version)}};
}

// Both ends are included, so messages(5, 104) gives 100 messages, and a range with from above to
// gives none.
Value::Array messages(std::int64_t from, std::int64_t to) {
  Value::Array out;
  for (std::int64_t id = from; id <= to; ++id) out.push_back(message(id, "m"));
  return out;
}

// The same messages as the feed holds them.
std::vector<server::api::ChatMessage> held(std::int64_t from, std::int64_t to) {
  return chat_messages_record(messages(from, to));
}

// Requests run on held workers; answers are applied as the dispatch applies them, without the
// live tick, so no sync is started.
class ChatRequestsTest : public ::testing::Test {
 protected:
  ChatRequestsTest() {
    TeamServices services;
    // Requests and other threads share one holder, so neither runs until run_all is called. That
    // gives the tests a point at which a request is in flight but not yet answered.
    services.run_request = threads_.starter();
    services.start_thread = threads_.starter();
    services.exchange = server_.exchange();
    services.secrets = std::make_shared<testing::FakeSecretStore>();
    state_ = new_team_state(dir_.path(), std::move(services));
    state_.session.server_url = "http://127.0.0.1:9";
    state_.session.access_token = testing::team_token('a');
    state_.session.identity =
        identity_record(whole_json(R"({"user":{"id":"u1","name":"Ann","role":"reviewer"}})"));
  }
  // Answers the request in flight with `result`.
  void answer(TeamOutcome result) {
    // The order matters: the result must be in place before run_all lets the worker ask for it,
    // and only then does the poll find a reply to apply. A failed ASSERT here leaves this helper
    // but not the calling test, so later checks may fail as well.
    server_.answer = [result](const TeamRequestJob&) { return result; };
    threads_.run_all();
    server_.answer = nullptr;
    TeamRequestPoll poll = poll_team_request(state_);
    ASSERT_EQ(poll.kind, TeamRequestPoll::Kind::replied);
    apply_team_reply(state_, std::move(*poll.reply), Clock::time_point{});
  }
  // Call this only after an answer. The exchange records a job when the worker runs, so the list
  // is still empty just after the first send.
  const TeamRequestJob& last_job() const { return server_.jobs.back(); }
  void send(ChatDraft& draft, const std::string& room = "") {
    // The idle flag is read from the state at the time of the call; the two values after it say
    // that the draft's checks passed.
    send_chat_draft(state_, draft, room, state_.idle(), true, true);
  }
  LiveFeed& feed() { return state_.collaboration.feed; }

  // Members are destroyed in reverse order, so state_ goes first, before the exchange, threads and
  // directory it was built on.
  tallyport::testing::ScratchDir dir_{"chat-requests"};
  testing::HeldThreads threads_;
  testing::RecordingExchange server_;
  TeamState state_;
};

TEST_F(ChatRequestsTest, ASendCarriesEveryKeyTrimmedAndARetryOfTheUnchangedDraftKeepsItsId) {
  // The empty key is the team room, sent below as a null workflow_id. The draft is held by
  // reference, so edits here and the clearing after an answer act on the same object.
  ChatDraft& draft = room_draft(state_, "");
  draft.body = "  look at\n this  \n";
  draft.reply_to = 41;
  draft.mention_ids = {"u2", "u3"};
  send(draft);
  // The client is already busy, but the held worker has not reached the exchange.
  ASSERT_EQ(server_.jobs.size(), 0u);
  ASSERT_FALSE(state_.idle());
  answer(TeamFailure{429, "rate_limited", "Slow down."});
  const TeamRequestJob first = last_job();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.url, "http://127.0.0.1:9/api/chat/messages");
  const std::string id = draft.client_message_id;
  ASSERT_EQ(id.size(), 36u);
  // Unset fields are sent as null and not left out. Only the ends of the body are trimmed: the
  // newline and the space after it inside the text remain.
  const Value want = Value::Object{{"client_message_id", id},
                                   {"body", "look at\n this"},
                                   {"workflow_id", nullptr},
                                   {"indicator_id", nullptr},
                                   {"reply_to", Value::integer(41)},
                                   {"agent_id", nullptr},
                                   {"mention_user_ids", Value::Array{"u2", "u3"}}};
  EXPECT_EQ(*first.body, want);
  EXPECT_EQ(draft.body, "  look at\n this  \n") << "the failed send leaves the draft";
  // The record of the send outlives the failure, and so does the id in the draft, which lets the
  // next send repeat the same body.
  ASSERT_TRUE(state_.collaboration.pending_send);
  EXPECT_EQ(state_.collaboration.pending_send->room_key, "");

  send(draft);
  answer(Value::Object{{"message", message(50, "look at\n this")}, {"agent_job", nullptr}});
  EXPECT_EQ(*last_job().body, want) << "the retry is the same message";
  EXPECT_EQ(state_.status_text, "Message saved to the team conversation.");
  EXPECT_EQ(feed().messages.size(), 1u);
  EXPECT_TRUE(draft.body.empty());
  EXPECT_TRUE(draft.client_message_id.empty());
  EXPECT_FALSE(state_.collaboration.pending_send);
}

TEST_F(ChatRequestsTest, NothingIsSentForABlankDraftABusyClientOrFailedChecks) {
  ChatDraft& draft = room_draft(state_, "");
  draft.body = " \n\t ";
  send(draft);
  draft.body = "ok";
  // The last three arguments are the idle flag and the two checks; each of these calls turns off
  // exactly one of them.
  send_chat_draft(state_, draft, "", true, false, true);
  send_chat_draft(state_, draft, "", true, true, false);
  send_chat_draft(state_, draft, "", false, true, true);
  EXPECT_TRUE(state_.idle());
  // A refused send must stop before it makes an id or a pending record, or the draft would look as
  // if it had been sent.
  EXPECT_TRUE(draft.client_message_id.empty());
  EXPECT_FALSE(state_.collaboration.pending_send);
}

TEST_F(ChatRequestsTest, TheAnswerClearsOnlyAnUnchangedDraftAndMergesOnlyIntoItsOpenRoom) {
  // These three settings make w1 the open room, the same room the draft belongs to, so the first
  // answer may be merged into the feed.
  state_.workflow.id = "w1";
  state_.collaboration.team_room_selected = false;
  state_.collaboration.feed.scope_workflow_id = "w1";
  ChatDraft& draft = room_draft(state_, "w1");
  draft.body = "first";
  send(draft, "w1");
  // The draft now differs from what was sent, so the answer adds the message to the feed but must
  // not wipe the newer text.
  draft.body += "!";  // typed while in flight
  const std::string sent_id = draft.client_message_id;
  // Gives the sync time a value, so that the check after the answer can see it being cleared.
  state_.collaboration.last_sync_started = Clock::time_point{};
  answer(Value::Object{{"message", message(9, "first")},
                       {"agent_job", whole_json(R"({"id":3,"status":"queued","attempt":1})")}});
  EXPECT_EQ(*last_job().body->find("workflow_id"), Value("w1"));
  EXPECT_EQ(draft.body, "first!");
  ASSERT_EQ(feed().messages.size(), 1u);
  EXPECT_EQ(feed().agent_jobs.size(), 1u);
  EXPECT_FALSE(state_.collaboration.last_sync_started) << "the next sync starts at once";
  send(draft, "w1");
  EXPECT_NE(draft.client_message_id, sent_id);

  // The member opens the team room before the answer arrives.
  state_.collaboration.team_room_selected = true;
  // Two separate decisions are made here: merging depends on the room open now, and clearing
  // depends on whether the draft still matches what was sent.
  answer(Value::Object{{"message", message(10, "first!")}});
  EXPECT_EQ(feed().messages.size(), 1u) << "not merged into the room now open";
  EXPECT_TRUE(draft.body.empty()) << "but the draft it came from is cleared";

  // An answer with no send recorded only starts the next sync at once.
  state_.collaboration.last_sync_started = Clock::time_point{};
  apply_sent_message(state_, Value::Object{});
  EXPECT_EQ(feed().messages.size(), 1u);
  EXPECT_FALSE(state_.collaboration.last_sync_started);
}

TEST_F(ChatRequestsTest, HistoryPagesStartBeforeTheOldestShownAndLateOrEmptyPagesChangeLittle) {
  feed().messages = held(101, 110);
  feed().messages_has_older = true;
  // While a snapshot is present it is what the member sees. The page is therefore asked for before
  // 105, its oldest id, and not before 101, the oldest in the live feed.
  feed().message_snapshot = MessageSnapshot{held(105, 110), true};
  request_chat_history(state_, "");
  answer(Value::Object{{"messages", Value(messages(5, 104))}, {"has_more", true}});
  EXPECT_EQ(last_job().url, "http://127.0.0.1:9/api/chat/messages?before=105&limit=100");
  ASSERT_TRUE(feed().history_page);
  EXPECT_FALSE(feed().message_snapshot);
  EXPECT_EQ(feed().history_page->messages.size(), 100u);
  // The next cursor is the oldest id of the page just received, while newest_at_request keeps the
  // newest id the feed held, 110.
  EXPECT_EQ(feed().history_page->next_before, 5);
  EXPECT_EQ(feed().history_page->newest_at_request, 110);
  EXPECT_TRUE(feed().scroll_to_latest);

  // The next page starts before this page; an empty one ends the paging and keeps the page.
  request_chat_history(state_, "");
  // The empty page wins over its own has_more. It brings no older id, so trusting the flag would
  // ask for before=5 again and again.
  answer(Value::Object{{"messages", Value::Array{}}, {"has_more", true}});
  EXPECT_EQ(last_job().url, "http://127.0.0.1:9/api/chat/messages?before=5&limit=100");
  EXPECT_FALSE(feed().history_page->has_more);
  EXPECT_EQ(feed().history_page->messages.size(), 100u);
  EXPECT_FALSE(older_history_cursor(feed()));

  // A page asked for in a workflow room arrives after a room switch: dropped.
  return_to_latest(feed());
  state_.workflow.id = "w 1";
  state_.collaboration.team_room_selected = false;
  switch_chat_room(state_, std::string("w 1"));
  feed().messages = held(3, 4);
  feed().messages_has_older = true;
  request_chat_history(state_, "w 1");
  // With the history page left behind, the cursor comes from the live messages again, whose oldest
  // id is 3.
  EXPECT_EQ(feed().pending_history_request->before, 3);
  state_.collaboration.team_room_selected = true;
  switch_chat_room(state_, std::nullopt);
  answer(Value::Object{{"messages", Value(messages(1, 2))}});
  // The workflow id is form-encoded, so the space in "w 1" becomes "+". Requests for the team room
  // carry no workflow_id at all.
  EXPECT_EQ(last_job().url,
            "http://127.0.0.1:9/api/chat/messages?before=3&limit=100&workflow_id=w+1");
  EXPECT_FALSE(feed().history_page);
}

TEST_F(ChatRequestsTest, AnEditIsSentTrimmedAgainstItsVersionAndItsAnswerReplacesEveryCopy) {
  // The same message is held twice, in the live list and in the snapshot, and an edit of it is
  // open. The answer has to update all three.
  feed().messages = {chat_message_record(message(7, "old", 2))};
  feed().message_snapshot = MessageSnapshot{{chat_message_record(message(7, "old", 2))}, false};
  feed().message_edit = MessageEdit{"", "  new  ", 7, 2, false};
  request_message_edit(state_, 7, 2, "  new  ");
  answer(TeamFailure{409, "message_edit_conflict",
                     "This message was edited elsewhere. Reload it before editing again."});
  EXPECT_EQ(last_job().method, "PUT");
  EXPECT_EQ(last_job().url, "http://127.0.0.1:9/api/chat/messages/7");
  // The expected version lets the server refuse an edit made against older text, as the 409 above
  // does.
  EXPECT_EQ(*last_job().body,
            (Value::Object{{"body", "new"}, {"expected_edit_version", Value::integer(2)}}));
  ASSERT_TRUE(feed().message_edit) << "a refused edit stays open with the member's text";

  request_message_edit(state_, 7, 2, "  new  ");
  answer(Value::Object{{"message", message(7, "new", 3)}});
  EXPECT_FALSE(feed().message_edit);
  EXPECT_EQ(feed().messages[0], chat_message_record(message(7, "new", 3)));
  // Were this copy missed, the member would go on seeing the old text for as long as the snapshot
  // is shown.
  EXPECT_EQ(feed().message_snapshot->messages[0], chat_message_record(message(7, "new", 3)));
  EXPECT_EQ(state_.status_text, "Message edited; change recorded in the audit log.");
}

TEST_F(ChatRequestsTest, MarkReadSendsTheRoomAndReplacesRoomsAndNotifications) {
  feed().rooms = chat_rooms_record(whole_json(R"([{"room_key":"team","unread":3}])"));
  request_mark_read(state_, "");
  // The answer carries the full room list, which replaces the one held, so the unread count falls
  // from 3 to 0 without being worked out here.
  answer(whole_json(R"({"rooms":[{"room_key":"team","unread":0}],"notifications":[]})"));
  EXPECT_EQ(*last_job().body, (Value::Object{{"workflow_id", nullptr}}));
  EXPECT_EQ(feed().rooms, chat_rooms_record(whole_json(R"([{"room_key":"team","unread":0}])")));
  EXPECT_EQ(state_.status_text, "Room notifications marked as read.");
}

TEST(ChatTextTest, UtcTimes) {
  // The offset is subtracted to reach UTC: 14:03:09 at +01:00 is 13:03:09, with the fraction
  // dropped, and 23:30 at -01:00 on Dec 31 rolls over to Jan 01. A space for the "T" and a small
  // "z" are accepted, and times before 1970 work. Text that can't be read as a time with an offset
  // comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"2026-03-05T14:03:09.250+01:00", "Mar 05 \u00b7 13:03:09 UTC"},
      {"2026-12-31T23:30:00-01:00", "Jan 01 \u00b7 00:30:00 UTC"},
      {"2026-07-04 08:00:00z", "Jul 04 \u00b7 08:00:00 UTC"},
      {"1969-12-31T23:59:59Z", "Dec 31 \u00b7 23:59:59 UTC"},
      {"2026-07-04T08:00:00", "2026-07-04T08:00:00"},  // no offset
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format_utc_time(in), out) << in;
}

}  // namespace
}  // namespace tallyport::gui
