/*
 * Checks how the answers of live collaboration are folded into the state the client keeps. A
 * response body is first turned into JSON or a failure; apply_sync_answer() then merges that JSON
 * into a LiveFeed, moves its cursors and returns what the caller still has to reload. Other
 * functions read the same answer for the user's own role, a newer workflow revision or a stale
 * graph, and the feed for the place to load older messages from. The tests call these functions
 * directly with JSON text and a fixed time, without a window or a server.
 */
#include "gui/team/collaboration/live_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_answer_records.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

// Keeps the order of the list, so a comparison with expected ids checks the sorting as well as the
// content.
std::vector<std::int64_t> ids(const std::vector<server::api::ChatMessage>& messages) {
  std::vector<std::int64_t> out;
  for (const server::api::ChatMessage& message : messages) out.push_back(message.id);
  return out;
}

// A job's id may be missing; it then shows as -1 instead of vanishing from the comparison.
std::vector<std::int64_t> ids(const std::vector<server::api::AgentJob>& jobs) {
  std::vector<std::int64_t> out;
  for (const server::api::AgentJob& job : jobs) out.push_back(job.id.value_or(-1));
  return out;
}

// Builds messages with consecutive ids and sets the cursor to the last of them: first 1 and count
// 1200 give ids 1 to 1200 and next_message 1200.
Value messages_answer(std::int64_t first, std::int64_t count) {
  Value::Array messages;
  for (std::int64_t id = first; id < first + count; ++id) {
    Value::Object message;
    message["id"] = Value::integer(id);
    message["body"] = "m" + std::to_string(id);
    messages.emplace_back(std::move(message));
  }
  Value::Object answer;
  answer["messages"] = std::move(messages);
  answer["next_message"] = Value::integer(first + count - 1);
  return answer;
}

// One fixed instant for all calls, so the recorded time of the last sync can be compared exactly.
const Clock::time_point kNow{};

TEST(LiveFeedTest, MessagesMergeById) {
  LiveFeed feed;
  // Only the entries with whole-number ids, 3 and 1, are kept. The fraction, the text id, the
  // entry without an id and the bare 7 are dropped without spoiling the rest.
  apply_sync_answer(feed,
                    whole_json(R"({"messages":[{"id":3,"body":"a"},{"id":1.5,"body":"fraction"},)"
                               R"({"id":"2"},{"body":"no id"},7,{"id":1}],"next_message":3})"),
                    std::nullopt, kNow);
  // Brings id 3 again with another body and adds id 2. The repeated message replaces the held one,
  // and the new one is sorted in between.
  apply_sync_answer(feed,
                    whole_json(R"({"messages":[{"id":3,"body":"b"},{"id":2}],"next_message":3})"),
                    std::nullopt, kNow);
  EXPECT_EQ(ids(feed.messages), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(feed.messages[2], chat_message_record(whole_json(R"({"id":3,"body":"b"})")));
  EXPECT_FALSE(feed.messages_has_older);
}

TEST(LiveFeedTest, MessagesOverTheCapKeepTheNewest) {
  LiveFeed feed;
  // 1200 messages arrive and 201 to 1200 remain, so the limit is 1000 and the oldest 200 are
  // dropped. Dropping them also sets the flag that older messages exist.
  apply_sync_answer(feed, messages_answer(1, 1200), std::nullopt, kNow);
  ASSERT_EQ(feed.messages.size(), kMessageLimit);
  EXPECT_EQ(feed.messages.front().id, 201);
  EXPECT_EQ(feed.messages.back().id, 1200);
  EXPECT_TRUE(feed.messages_has_older);
  EXPECT_EQ(feed.after_message, 1200);
  // A cursor lower than the held one (a server restored from a backup) leaves it alone, and
  // the older-messages flag is never cleared by an answer.
  apply_sync_answer(feed, whole_json(R"({"next_message":5,"messages_has_older":false})"),
                    std::nullopt, kNow);
  EXPECT_EQ(feed.after_message, 1200);
  EXPECT_TRUE(feed.messages_has_older);
  // Older history is asked for from the oldest message still held, so the 200 dropped ones can be
  // loaded again.
  EXPECT_EQ(older_history_cursor(feed), 201);
}

// Message 4 is held in the live list, in a snapshot and in a history page, and is also being
// edited. One edit in an answer has to reach all of these, or the views would show different texts
// for the same message.
TEST(LiveFeedTest, EditsReplaceEveryHeldCopy) {
  LiveFeed feed;
  feed.messages =
      chat_messages_record(whole_json(R"([{"id":4,"body":"old","edit_version":1},{"id":5}])"));
  feed.message_snapshot =
      MessageSnapshot{chat_messages_record(whole_json(R"([{"id":4,"body":"old"}])")), true};
  feed.history_page =
      HistoryPage{chat_messages_record(whole_json(R"([{"id":4},{"id":2}])")), 2, true};
  // The user is editing message 4 and started from version 1. The incoming version 2 must raise
  // the flag that it changed meanwhile.
  feed.message_edit = MessageEdit{"wf-1", "draft", 4, 1, false};
  apply_sync_answer(
      feed,
      whole_json(
          R"({"edits":[{"message":{"id":4,"body":"new","edit_version":2}},{"message":{"id":2.5}},)"
          R"({"nomessage":1}],"next_edit":9})"),
      std::nullopt, kNow);
  const server::api::ChatMessage edited =
      chat_message_record(whole_json(R"({"id":4,"body":"new","edit_version":2})"));
  EXPECT_EQ(feed.messages[0], edited);
  EXPECT_EQ(feed.message_snapshot->messages[0], edited);
  EXPECT_EQ(feed.history_page->messages[0], edited);
  // The edit with the id 2.5 must not be rounded to message 2, which stays as it was.
  EXPECT_EQ(feed.history_page->messages[1], chat_message_record(whole_json(R"({"id":2})")));
  EXPECT_TRUE(feed.message_edit->changed_meanwhile);
  // The cursor moves to 9 although two of the three edits could not be used, so they are not asked
  // for again.
  EXPECT_EQ(feed.after_edit, 9);

  // An edit that carries the version the edit started from is not a change made meanwhile.
  feed.message_edit = MessageEdit{"wf-1", "draft", 4, 2, false};
  // The edit now starts from version 2, and the server repeats version 2. Without the version
  // check, this repetition would warn about a change that the user has already seen.
  apply_sync_answer(feed, whole_json(R"({"edits":[{"message":{"id":4,"edit_version":2}}]})"),
                    std::nullopt, kNow);
  EXPECT_FALSE(feed.message_edit->changed_meanwhile);
}

TEST(LiveFeedTest, PublicationActivityAboveTheCursorReloadsWorkflows) {
  struct Case {
    const char* activity;
    bool reload;
  };
  // With the cursor at 10, an entry counts only if its id is a whole number above 10 and its
  // action matches. The action is compared in full at its end: "workflow.publish.extra" does not
  // count, and neither does an id written as 12.0.
  const Case cases[] = {
      {R"([{"id":10,"action":"release.publish"}])", false},  // at the cursor
      {R"([{"id":9,"action":"publication.approve"}])", false},
      {R"([{"id":11,"action":"release.publish"}])", true},
      {R"([{"id":11,"action":"workflow.publish"}])", true},
      {R"([{"id":12,"action":"publication.request"}])", true},
      {R"([{"id":12,"action":"workflow.publish.extra"}])", false},
      {R"([{"id":12.0,"action":"release.publish"}])", false},
      {R"([{"id":12,"action":"chat.message"}])", false},
  };
  for (const Case& c : cases) {
    LiveFeed feed;
    feed.after_activity = 10;
    // The case's activity list is placed inside an answer whose cursor is 12 throughout, so the
    // cursor must reach 12 whether or not a reload is due.
    const SyncApplied applied = apply_sync_answer(
        feed, whole_json(std::string(R"({"next_activity":12,"activity":)") + c.activity + "}"),
        std::nullopt, kNow);
    EXPECT_EQ(applied.reload_workflows, c.reload) << c.activity;
    EXPECT_EQ(feed.after_activity, 12);
  }
}

TEST(LiveFeedTest, ListsMissingFromAnAnswerStayButPresenceEmpties) {
  LiveFeed feed;
  feed.rooms = chat_rooms_record(whole_json(R"([{"room_key":""}])"));
  feed.notifications = {server::api::ChatNotification{.message_id = 1}};
  feed.presence = presence_records(whole_json(R"([{"session_id":"s"}])"));
  // An old error is planted so that the test can see a successful answer remove it.
  feed.live_error = "Live update interrupted. Reconnecting…";
  // Here rooms is an object instead of a list and is treated like a missing one. Presence
  // describes who is here now, so its absence means nobody, while rooms and notifications keep
  // their held values.
  const SyncApplied applied =
      apply_sync_answer(feed, whole_json(R"({"rooms":{},"has_more":true})"), 3, kNow);
  EXPECT_EQ(feed.rooms.size(), 1u);
  EXPECT_EQ(feed.notifications.size(), 1u);
  EXPECT_TRUE(feed.presence.empty());
  EXPECT_TRUE(feed.live_error.empty());
  EXPECT_EQ(feed.last_sync_succeeded, kNow);
  EXPECT_TRUE(applied.has_more);
  // The answer carries no catalog revision, so nothing is reported although the caller passed 3 as
  // the one it has.
  EXPECT_FALSE(applied.agent_catalog_revision);

  Value::Array presence(310, whole_json(R"({"session_id":"x"})"));
  Value::Object answer;
  answer["presence"] = presence;
  answer["rooms"] = whole_json(R"([{"room_key":"wf"},{"room_key":""}])");
  answer["agent_catalog_revision"] = Value::integer(4);
  // The 310 presence entries are cut to the limit. Revision 4 differs from the caller's 3 and is
  // returned; in the repeated call the caller already has 4, so nothing is returned.
  const SyncApplied next = apply_sync_answer(feed, answer, 3, kNow);
  EXPECT_EQ(feed.presence.size(), kPresenceLimit);
  EXPECT_EQ(feed.rooms.size(), 2u);
  EXPECT_EQ(next.agent_catalog_revision, 4);
  EXPECT_FALSE(apply_sync_answer(feed, answer, 4, kNow).agent_catalog_revision);
  // An answer that is not an object moves nothing but presence and the bookkeeping.
  apply_sync_answer(feed, whole_json("[1,2]"), 4, kNow);
  EXPECT_EQ(feed.rooms.size(), 2u);
  EXPECT_TRUE(feed.presence.empty());
}

TEST(LiveFeedTest, AgentJobsMergeByAttemptAndTime) {
  LiveFeed feed;
  // All held records are named "held" and all incoming ones "new", so the names left after the
  // merge show which side won for each id.
  feed.agent_jobs = agent_job_records(whole_json(R"([
    {"id":1,"attempt":2,"updated_at":"2026-01-01T10:00:00Z","agent_name":"held"},
    {"id":2,"attempt":1,"updated_at":"2026-01-01T10:00:00Z","agent_name":"held"},
    {"id":3,"attempt":1,"updated_at":"2026-01-01T10:00:05+01:00","agent_name":"held"},
    {"id":4,"attempt":1,"updated_at":"2026-01-01T10:00:05Z","agent_name":"held"},
    {"id":5,"attempt":1,"updated_at":"2026-01-01T09:59:59Z","agent_name":"held"},
    {"id":6,"attempt":1,"updated_at":"not a time","agent_name":"held"},
    {"id":7,"attempt":3,"updated_at":"2026-01-01T10:00:00Z","agent_name":"held"}
  ])"));
  // 1: the held attempt 2 beats an incoming attempt 1 even though that one is later.
  // 2: equal attempts and equal instants: the incoming record wins.
  // 3: 10:00:05+01:00 is 09:00:05Z, earlier than the incoming 10:00:01Z.
  // 7: attempt 3 incoming at 3 but with an unreadable time loses to the readable held one.
  // 4, 5, 6 are absent: only 4 changed after the server time.
  apply_sync_answer(feed, whole_json(R"({"server_time":"2026-01-01T10:00:00Z","agent_jobs":[
    {"id":7,"attempt":3,"updated_at":"garbage","agent_name":"new"},
    {"id":1,"attempt":1,"updated_at":"2026-01-01T11:00:00Z","agent_name":"new"},
    {"id":2,"attempt":1,"updated_at":"2026-01-01T10:00:00.000Z","agent_name":"new"},
    {"id":3,"attempt":1,"updated_at":"2026-01-01T10:00:01Z","agent_name":"new"},
    {"id":8,"attempt":1,"updated_at":"2026-01-01T10:00:01Z","agent_name":"new"}
  ]})"),
                    std::nullopt, kNow);
  // Job 4 is missing from the answer but was updated at 10:00:05, five seconds after the server
  // time, so the answer may simply predate it and it stays. Job 5 is a second older than the
  // server time and job 6 has no readable time, so both go. Job 8 is simply added.
  EXPECT_EQ(ids(feed.agent_jobs), (std::vector<std::int64_t>{1, 2, 3, 4, 7, 8}));
  std::string states;
  for (const server::api::AgentJob& job : feed.agent_jobs) states += job.agent_name + " ";
  // Reads in id order: 1 held, 2 new, 3 new, 4 held, 7 held, 8 new.
  EXPECT_EQ(states, "held new new held held new ");

  // A server time that does not parse keeps only the jobs the answer carries.
  apply_sync_answer(feed, whole_json(R"({"server_time":"yesterday","agent_jobs":[{"id":2}]})"),
                    std::nullopt, kNow);
  // Job 4 survived the previous answer only because its time could be compared with the server's.
  // Without a readable server time that exception is gone.
  EXPECT_EQ(ids(feed.agent_jobs), (std::vector<std::int64_t>{2}));
  // An answer without an agent_jobs array leaves them.
  apply_sync_answer(feed, whole_json(R"({"agent_jobs":null})"), std::nullopt, kNow);
  EXPECT_EQ(ids(feed.agent_jobs), (std::vector<std::int64_t>{2}));
}

// Two orders matter here: the answer's own order decides which jobs fit under the limit, and the
// kept ones are then sorted by id.
TEST(LiveFeedTest, AgentJobsAreBoundedInAnswerOrderThenById) {
  LiveFeed feed;
  Value::Array jobs;
  // 160 jobs in descending id order: the first 150 of the answer are 160..11.
  for (std::int64_t id = 160; id >= 1; --id) {
    Value::Object job;
    job["id"] = Value::integer(id);
    jobs.emplace_back(std::move(job));
  }
  Value::Object answer;
  answer["agent_jobs"] = std::move(jobs);
  answer["server_time"] = "2026-01-01T10:00:00Z";
  apply_sync_answer(feed, answer, std::nullopt, kNow);
  ASSERT_EQ(feed.agent_jobs.size(), kAgentJobLimit);
  // The ids 10 to 1 came last in the answer and were cut, so sorting puts 11 first.
  EXPECT_EQ(feed.agent_jobs.front().id, 11);
  EXPECT_EQ(feed.agent_jobs.back().id, 160);

  // One more job through the chat send answer pushes out the lowest id.
  using server::api::read_agent_job;
  // Adding to a full list drops the front of the sorted list: 161 comes in, 11 goes out and 12
  // becomes the first.
  upsert_agent_job(feed.agent_jobs, read_agent_job(whole_json(R"({"id":161,"attempt":1})")));
  ASSERT_EQ(feed.agent_jobs.size(), kAgentJobLimit);
  EXPECT_EQ(feed.agent_jobs.front().id, 12);
  // This record and the next two must change nothing: a text id, no record at all, and attempt 0
  // against the held attempt 1.
  upsert_agent_job(feed.agent_jobs, read_agent_job(whole_json(R"({"id":"161"})")));
  upsert_agent_job(feed.agent_jobs, read_agent_job(whole_json("null")));
  upsert_agent_job(feed.agent_jobs, read_agent_job(whole_json(R"({"id":161,"attempt":0})")));
  EXPECT_EQ(feed.agent_jobs.back(), read_agent_job(whole_json(R"({"id":161,"attempt":1})")));
}

TEST(LiveFeedTest, OwnIdentityFollowsTheAnswer) {
  const server::api::TeamMember me = answer_record<server::api::TeamMember>(
      whole_json(R"({"id":"u1","name":"Ann","role":"reviewer"})"));
  // The same user has two sessions with different roles, and the other session comes first.
  // Matching by user id alone would pick up "admin" instead of "publisher".
  const std::vector<server::api::PresenceEntry> presence =
      presence_records(whole_json(R"([{"session_id":"other","user_id":"u1","role":"admin"},)"
                                  R"({"session_id":"mine","user_id":"u1","role":"publisher"}])"));
  struct Case {
    const char* answer;
    const char* expected;  // empty: unchanged
  };
  // A user object is taken over only if it has the same id, a known role and is not an agent. An
  // update equal to the held identity is reported as no change, so the caller has nothing to
  // store.
  const Case cases[] = {
      {R"({"user":{"id":"u1","name":"Ann B","role":"admin"}})",
       R"({"id":"u1","name":"Ann B","role":"admin"})"},
      {R"({"user":{"id":"u1","role":"owner"}})", ""},
      {R"({"user":{"id":"u2","role":"admin"}})", ""},
      {R"({"user":{"id":"u1","role":"admin","kind":"agent"}})", ""},
      {R"({"user":{"id":"u1","role":"admin","kind":""}})",
       R"({"id":"u1","role":"admin","kind":""})"},
      {R"({"user":{"id":"u1","name":"Ann","role":"reviewer"}})", ""},
      // No user object: this session's own presence entry carries the role.
      {R"({"user":"u1"})", R"({"id":"u1","name":"Ann","role":"publisher"})"},
      {R"({})", R"({"id":"u1","name":"Ann","role":"publisher"})"},
  };
  for (const Case& c : cases) {
    const auto updated = updated_identity_user(me, whole_json(c.answer), presence, "mine");
    if (std::string(c.expected).empty()) {
      EXPECT_FALSE(updated) << c.answer;
    } else {
      ASSERT_TRUE(updated) << c.answer;
      EXPECT_EQ(*updated, answer_record<server::api::TeamMember>(whole_json(c.expected)))
          << c.answer;
    }
  }
  // With neither a user object nor a presence entry for this session there is no source for a
  // role, and the held identity stays.
  EXPECT_FALSE(updated_identity_user(me, whole_json("{}"), presence, "gone"));
}

TEST(LiveFeedTest, WorkflowRevisionAdvance) {
  // The held revision is read from a workflow detail and is optional; the last check relies on it
  // being absent.
  const std::optional<std::int64_t> detail =
      server::api::read_workflow_detail_head(whole_json(R"({"revision":4})")).revision;
  // Only a higher revision of the same workflow counts: 5 against 4 is returned, 4 against 4 is
  // not, and 9 for another workflow is not.
  EXPECT_EQ(newer_workflow_revision(whole_json(R"({"workflow_id":"w","workflow_revision":5})"), "w",
                                    detail),
            5);
  EXPECT_FALSE(newer_workflow_revision(whole_json(R"({"workflow_id":"w","workflow_revision":4})"),
                                       "w", detail));
  EXPECT_FALSE(newer_workflow_revision(whole_json(R"({"workflow_id":"v","workflow_revision":9})"),
                                       "w", detail));
  // The held revision is the text "4" and does not read as a number. With nothing to compare
  // against, even 9 is not reported as newer.
  EXPECT_FALSE(newer_workflow_revision(
      whole_json(R"({"workflow_id":"w","workflow_revision":9})"), "w",
      server::api::read_workflow_detail_head(whole_json(R"({"revision":"4"})")).revision));
}

TEST(LiveFeedTest, ScopeResetKeepsRoomsOnly) {
  LiveFeed feed;
  // Fills the lists and moves the three cursors first, so that an empty list or a zero cursor
  // after the reset is the work of the reset.
  apply_sync_answer(feed,
                    whole_json(R"({"messages":[{"id":1}],"activity":[{"id":2}],"rooms":[{"k":1}],)"
                               R"("notifications":[{}],"presence":[{}],"agent_jobs":[{"id":1}],)"
                               R"("next_activity":2,"next_message":1,"next_edit":3})"),
                    std::nullopt, kNow);
  feed.message_edit = MessageEdit{};
  // The opposite of what the reset must leave behind, so the last check cannot pass by default.
  feed.follow_latest = false;
  reset_live_scope(feed, std::string("wf-9"));
  EXPECT_EQ(feed.scope_workflow_id, "wf-9");
  EXPECT_EQ(feed.after_activity + feed.after_message + feed.after_edit, 0);
  EXPECT_TRUE(feed.messages.empty() && feed.activity.empty() && feed.presence.empty() &&
              feed.notifications.empty() && feed.agent_jobs.empty());
  // Rooms survive, as they are not tied to the one workflow that the scope selects.
  EXPECT_EQ(feed.rooms.size(), 1u);
  EXPECT_FALSE(feed.message_edit || feed.last_sync_succeeded);
  EXPECT_TRUE(feed.follow_latest && feed.scroll_to_latest);
}

// The cursor comes from the most specific source held: a history page first, then a snapshot, then
// the live messages. A source that says it has nothing older gives no cursor.
TEST(LiveFeedTest, OlderHistoryCursor) {
  LiveFeed feed;
  EXPECT_FALSE(older_history_cursor(feed));
  struct Case {
    const char* first;
    std::optional<std::int64_t> cursor;
  };
  // Only an id above zero can serve as a cursor, so 0 and -3 give none even though their messages
  // are held.
  const Case cases[] = {{R"({"id":40})", 40},
                        {R"({"id":0})", std::nullopt},
                        {R"({"id":-3})", std::nullopt},
                        {R"({"id":4.5})", std::nullopt}};
  for (const Case& c : cases) {
    // A message whose id is not an integer is not held at all.
    feed.messages = chat_messages_record(Value::Array{whole_json(c.first)});
    feed.messages_has_older = true;
    EXPECT_EQ(older_history_cursor(feed), c.cursor) << c.first;
  }
  feed.messages_has_older = false;
  EXPECT_FALSE(older_history_cursor(feed));
  // The live flag was just cleared, yet 7 is returned, because the snapshot brings its own flag.
  feed.message_snapshot = MessageSnapshot{{chat_message_record(whole_json(R"({"id":7})"))}, true};
  EXPECT_EQ(older_history_cursor(feed), 7);
  // The page says there is nothing more, and that settles it: the snapshot's 7 is not used as a
  // fallback.
  feed.history_page = HistoryPage{{}, 3, false};
  EXPECT_FALSE(older_history_cursor(feed));
  feed.history_page->has_more = true;
  // The page holds no messages, so the 3 is its own stored cursor and not the id of a first
  // message.
  EXPECT_EQ(older_history_cursor(feed), 3);
}

TEST(LiveRecordsTest, ReadCollaborationResponse) {
  struct Case {
    long status;
    std::string body;
    std::string failure;  // empty: a JSON value
  };
  // A body that is not JSON is called unreadable whatever the status, 200 included. For a JSON
  // error the server's own message is shown if it is text; a missing message or the number 7 leads
  // to the general sentence.
  const Case cases[] = {
      {200, R"({"ok":true})", ""},
      {401, "<html>no</html>", "HTTP 401: The server returned an unreadable response."},
      {500, R"({"error":{"message":"database locked"}})", "HTTP 500: database locked"},
      {500, R"({"error":{"code":"x"}})",
       "HTTP 500: Live collaboration is unavailable. Check the server version and your access."},
      {403, R"({"error":{"message":7}})",
       "HTTP 403: Live collaboration is unavailable. Check the server version and your access."},
      {200, "", "HTTP 200: The server returned an unreadable response."},
  };
  for (const Case& c : cases) {
    const auto read = read_collaboration_response(c.status, c.body);
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<Value>(read)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<TeamFailure>(read)) << c.body;
      // The status is kept in the failure as well as in the text, so a caller need not parse the
      // sentence to learn it.
      EXPECT_EQ(std::get<TeamFailure>(read).status, c.status);
      EXPECT_EQ(live_failure_text(std::get<TeamFailure>(read)), c.failure);
    }
  }
  // Exactly 8 MiB of JSON is read; one byte more is refused before parsing.
  std::string body = "\"" + std::string(kCollaborationResponseLimit - 2, 'a') + "\"";
  // The two quotation marks count towards the size, which is why the string holds two characters
  // fewer than the limit.
  EXPECT_TRUE(std::holds_alternative<Value>(read_collaboration_response(200, body)));
  // A space after a JSON value is still valid JSON, so only the size can be the reason for the
  // refusal.
  body += " ";
  // The failure is one without an answer: the status 200 that was passed in is not kept.
  EXPECT_EQ(std::get<TeamFailure>(read_collaboration_response(200, body)),
            TeamFailure::without_answer(std::string(kCollaborationTooLargeText)));
}

TEST(LiveRecordsTest, GraphNeedsRefresh) {
  struct Case {
    const char* answer;
    std::optional<std::string> scope;
    bool force;
    std::optional<std::int64_t> loaded;
    bool refresh;
  };
  // A refresh is due when it is forced, when the answer's revision differs from the loaded one or
  // none is loaded, or when new activity touches the scope. "chat.message" and "agent.job" do not
  // count, but a bare "agent" does. Without a scope, activity of a named workflow is enough; an
  // entry with an empty workflow id is not.
  const Case cases[] = {
      {R"({})", "w", true, std::nullopt, true},
      {R"({})", "w", false, std::nullopt, false},
      {R"({"workflow_revision":3})", "w", false, 3, false},
      {R"({"workflow_revision":4})", "w", false, 3, true},
      {R"({"workflow_revision":4})", "w", false, std::nullopt, true},
      {R"({"workflow_revision":4.0})", "w", false, 3, true},
      {R"({"workflow_revision":3,"activity":[{"id":11,"action":"chat.message","workflow_id":"w"},)"
       R"({"id":12,"action":"agent.job","workflow_id":"w"}]})",
       "w", false, 3, false},
      {R"({"activity":[{"id":11,"action":"x.y","workflow_id":"w"}]})", "w", false, std::nullopt,
       true},
      {R"({"activity":[{"id":10,"action":"decide","workflow_id":"w"}]})", "w", false, std::nullopt,
       false},
      {R"({"activity":[{"id":11,"action":"decide","workflow_id":"v"}]})", "w", false, std::nullopt,
       false},
      {R"({"activity":[{"id":11,"action":"decide","workflow_id":"v"}]})", std::nullopt, false,
       std::nullopt, true},
      {R"({"activity":[{"id":11,"action":"decide","workflow_id":""}]})", std::nullopt, false,
       std::nullopt, false},
      {R"({"activity":[{"id":11,"action":"agent","workflow_id":"w"}]})", "w", false, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    // The final 10 is the activity cursor: the entry with id 10 has been seen already, and those
    // from 11 on are new.
    EXPECT_EQ(graph_needs_refresh(whole_json(c.answer), c.scope, c.force, c.loaded, 10), c.refresh)
        << c.answer;
  }
}

}  // namespace
}  // namespace tallyport::gui
