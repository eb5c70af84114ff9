/*
 * Checks the lenient reading of a live sync answer: presence, activity, agent jobs, the user and
 * the workflow. The answer is parsed once and each reader takes its own part from it, so one
 * malformed part need not spoil the others. Members of the wrong type become empty or absent,
 * while unknown words are kept as sent and the typed accessors return nothing for them. Lists
 * differ in how they treat odd entries: activity needs an integer id, but presence rows and agent
 * jobs are kept without one.
 */
#include "server/api/live_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace tallyport::server::api {
namespace {

using base::json::Value;

// EXPECT does not end the function, which lets it return a Value; after a failed parse that is a
// default one.
Value answer(std::string_view text) {
  auto value = base::json::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

TEST(LiveAnswersTest, PresenceRowsReadAsTheServerWritesThemAndLeniently) {
  const Value sync = answer(R"({"presence":[
    {"kind":"human","last_seen_at":"2026-03-01T12:00:00+00:00","name":"Ann","role":"publisher",
     "selected_ioc":"ioc-1","session_id":"s1","typing":true,"user_id":"u1","view":"graph",
     "workflow_id":"w1"},
    {"kind":"human","last_seen_at":"2026-03-01T12:00:01+00:00","name":"Bo","role":"reviewer",
     "selected_ioc":null,"session_id":"s2","typing":false,"user_id":"u2","view":"overview",
     "workflow_id":null},
    {"name":5,"role":"owner","typing":"yes","user_id":["u3"],"view":"Chat"},
    "not an object",
    {"user_id":"u5"}
  ]})");
  // Five entries are sent and four kept. The bare text in fourth place counts towards the limit
  // and becomes a blank row, so the entry for u5 is the one cut.
  const std::vector<PresenceEntry> read = read_presence(sync, 4);
  ASSERT_EQ(read.size(), 4u) << "cut at the limit";
  EXPECT_EQ(read[0].user_id, "u1");
  EXPECT_EQ(read[0].session_id, "s1");
  EXPECT_EQ(read[0].name, "Ann");
  EXPECT_EQ(read[0].team_role(), TeamRole::publisher);
  EXPECT_EQ(read[0].presence_view(), PresenceView::graph);
  EXPECT_EQ(read[0].workflow_id, "w1");
  EXPECT_EQ(read[0].selected_ioc, "ioc-1");
  EXPECT_EQ(read[0].last_seen_at, "2026-03-01T12:00:00+00:00");
  EXPECT_TRUE(read[0].typing);
  EXPECT_EQ(read[1].presence_view(), PresenceView::overview);
  EXPECT_TRUE(read[1].workflow_id.empty() && read[1].selected_ioc.empty() && !read[1].typing);
  // Members of another type read as absent; unknown words stay as sent but mean nothing.
  EXPECT_TRUE(read[2].name.empty() && read[2].user_id.empty() && !read[2].typing);
  EXPECT_EQ(read[2].role, "owner");
  EXPECT_EQ(read[2].team_role(), std::nullopt);
  // The view matches by case: Chat stays readable as text but has no PresenceView.
  EXPECT_EQ(read[2].view, "Chat");
  EXPECT_EQ(read[2].presence_view(), std::nullopt);
  EXPECT_TRUE(read[3].user_id.empty() && read[3].name.empty());

  // An object under presence is not taken for a list, and an answer that is not an object has no
  // presence. Both give an empty list rather than an error.
  EXPECT_TRUE(read_presence(answer(R"({"presence":{"u1":{}}})"), 300).empty());
  EXPECT_TRUE(read_presence(answer("[1]"), 300).empty());
}

// Six events go in and four come out, since the ids "12" and 12.5 are not integers. Positions
// shift accordingly: events[2] is the one with id 12 and events[3] the one with id 13.
TEST(LiveAnswersTest, ActivityKeepsEventsWithIntegerIdsAndTheirDetails) {
  const Value sync = answer(R"({"next_activity":12,"activity":[
    {"action":"review.decide","actor_id":"u1","actor_name":"Ann","content_hash":"ab",
     "created_at":"2026-03-01T12:00:00+00:00",
     "details":{"reason":"Seen in the proxy logs","state":"approved","ids":["i1"]},
     "details_bytes":70,"details_truncated":false,"id":10,"revision":4,"workflow_id":"w1"},
    {"action":"chat.message","actor_name":"Bo","details":{"summary":
     "Large event details are available through the full audit endpoint."},
     "details_truncated":true,"id":11,"revision":null,"workflow_id":null},
    {"action":"workflow.publish","id":"12"},
    {"action":"workflow.publish","id":12.5},
    {"action":7,"actor_name":false,"details":{"note":3,"reason":"kept"},"id":12},
    {"details":"as text","id":13}
  ]})");
  const SyncActivity read = read_sync_activity(sync);
  EXPECT_EQ(read.next_activity, 12);
  ASSERT_EQ(read.events.size(), 4u);
  const ActivityEvent& decided = read.events[0];
  EXPECT_EQ(decided.id, 10);
  EXPECT_EQ(decided.action, "review.decide");
  EXPECT_EQ(decided.actor_name, "Ann");
  EXPECT_EQ(decided.created_at, "2026-03-01T12:00:00+00:00");
  EXPECT_EQ(decided.workflow_id, "w1");
  // The first text is the reason and the third the state; a slot stays empty when its member is
  // missing or is not a text.
  EXPECT_EQ(decided.detail_texts,
            (std::array<std::string, 3>{"Seen in the proxy logs", "", "approved"}));
  // The details are also kept whole, with members such as ids that have no slot. Writing them
  // sorts the keys, so ids comes first although it was sent last.
  EXPECT_EQ(base::json::to_compact(decided.details),
            R"({"ids":["i1"],"reason":"Seen in the proxy logs","state":"approved"})");
  EXPECT_TRUE(read.events[1].workflow_id.empty());
  EXPECT_EQ(read.events[2].id, 12);
  EXPECT_TRUE(read.events[2].action.empty() && read.events[2].actor_name.empty());
  EXPECT_EQ(read.events[2].detail_texts, (std::array<std::string, 3>{"kept", "", ""}));
  // Details that are not an object are kept as they are, but yield no texts.
  EXPECT_EQ(read.events[3].details, Value("as text"));
  EXPECT_EQ(read.events[3].detail_texts, (std::array<std::string, 3>{}));

  const SyncActivity none = read_sync_activity(answer(R"({"next_activity":"12","activity":{}})"));
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(none.next_activity, std::nullopt);
  // An event without details holds a null Value, so callers can test for it.
  EXPECT_TRUE(read_sync_activity(answer(R"({"activity":[{"id":1}]})")).events[0].details.is_null());
}

// The action must match to its end: workflow.publish counts, but the same text with .extra after
// it does not, nor does publication without a second part.
TEST(LiveAnswersTest, PublicationActions) {
  const std::pair<const char*, bool> cases[] = {
      {"publication.request", true},     {"publication.outdated", true},
      {"workflow.publish", true},        {"release.publish", true},
      {"workflow.publish.extra", false}, {"publication", false},
      {"review.decide", false},          {"", false},
  };
  for (const auto& [action, publication] : cases) {
    ActivityEvent event;
    event.action = action;
    EXPECT_EQ(event.publication(), publication) << action;
  }
}

// The first job is complete, the second leaves out several members and the third has wrong types
// throughout. The fourth lies beyond the limit of 3, so its negative attempt is tried by itself
// further down.
TEST(LiveAnswersTest, AgentJobsReadAsTheServerWritesThemAndLeniently) {
  const Value sync = answer(R"({"agent_catalog_revision":3,"server_time":"2026-03-01T12:00:09Z",
    "agent_jobs":[
    {"agent_id":"a1","agent_name":"Scout","attempt":2,"context_revision":4,
     "context_truncated":true,"created_at":"2026-03-01T12:00:00+00:00",
     "error":{"code":"provider_failed","message":"The provider did not answer."},
     "finished_at":"2026-03-01T12:00:05+00:00","id":5,"kind":"managed","reply_message_id":null,
     "requested_by":{"id":"u1","name":"Ann"},"started_at":"2026-03-01T12:00:01+00:00",
     "status":"failed","trigger_message_id":9,"updated_at":"2026-03-01T12:00:05+00:00",
     "workflow_id":"w1"},
    {"agent_name":"Scout","attempt":1,"context_truncated":false,"error":null,"id":6,
     "requested_by":{"id":"u2","name":"Bo"},"status":"queued"},
    {"attempt":"2","context_truncated":"yes","error":{"code":"x","message":null},"id":"7",
     "requested_by":"u1","status":"paused","updated_at":5},
    {"attempt":-1,"id":8}
  ]})");
  const SyncAgents read = read_sync_agents(sync, 3);
  EXPECT_EQ(read.server_time, "2026-03-01T12:00:09Z");
  EXPECT_EQ(read.catalog_revision, 3);
  ASSERT_TRUE(read.jobs);
  ASSERT_EQ(read.jobs->size(), 3u) << "cut at the limit";
  const AgentJob& failed = (*read.jobs)[0];
  EXPECT_EQ(failed.id, 5);
  EXPECT_EQ(failed.attempt, 2);
  EXPECT_EQ(failed.shown_attempt(), 2u);
  EXPECT_EQ(failed.agent_name, "Scout");
  EXPECT_EQ(failed.job_status(), AgentJobStatus::failed);
  EXPECT_EQ(failed.updated_at, "2026-03-01T12:00:05+00:00");
  EXPECT_EQ(failed.requester_id, "u1");
  EXPECT_EQ(failed.requester_name, "Ann");
  EXPECT_EQ(failed.error_message, "The provider did not answer.");
  EXPECT_TRUE(failed.context_truncated);
  const AgentJob& queued = (*read.jobs)[1];
  EXPECT_EQ(queued.job_status(), AgentJobStatus::queued);
  // A null error means no message. An error object whose message is null gives the same result, as
  // the third job shows.
  EXPECT_EQ(queued.error_message, std::nullopt);
  EXPECT_FALSE(queued.context_truncated);
  const AgentJob& odd = (*read.jobs)[2];
  EXPECT_EQ(odd.id, std::nullopt);
  EXPECT_EQ(odd.attempt, std::nullopt);
  // The attempt to display never falls below 1: a missing attempt gives 1, and so does the -1 read
  // on its own below. The stored attempt stays absent, so the two can be told apart.
  EXPECT_EQ(odd.shown_attempt(), 1u);
  EXPECT_EQ(odd.status, "paused");
  EXPECT_EQ(odd.job_status(), std::nullopt);
  EXPECT_TRUE(odd.requester_id.empty() && odd.updated_at.empty() && !odd.context_truncated);
  EXPECT_EQ(odd.error_message, std::nullopt);
  EXPECT_EQ(read_agent_job(answer(R"({"attempt":-1})")).shown_attempt(), 1u);

  // Null in place of the list leaves jobs unset, which differs from a list with no jobs in it.
  const SyncAgents absent =
      read_sync_agents(answer(R"({"agent_jobs":null,"agent_catalog_revision":"3"})"), 150);
  EXPECT_FALSE(absent.jobs);
  EXPECT_EQ(absent.catalog_revision, std::nullopt);
  EXPECT_TRUE(absent.server_time.empty());

  EXPECT_EQ(read_agent_job_answer(answer(R"({"job":{"id":5,"status":"cancelled"}})")).job_status(),
            AgentJobStatus::cancelled);
  EXPECT_EQ(read_agent_job_answer(answer(R"({"job":null})")).id, std::nullopt);
  // Without a job object the result equals a default AgentJob, so callers have to look at its id
  // to learn whether one came.
  EXPECT_EQ(read_agent_job_answer(answer("{}")), AgentJob{});
  // Here the job sits under agent_job, and the result is an optional: a message sent without
  // starting a job gives nullopt instead of a blank job.
  const auto sent = read_sent_agent_job(answer(R"({"agent_job":{"id":9},"message":{"id":3}})"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, 9);
  EXPECT_EQ(read_sent_agent_job(answer(R"({"message":{"id":3}})")), std::nullopt);
}

// Two facts are kept apart: given says that a user object came, member that it could be read. A
// role of 5 leaves given true with no member, while a text in place of the object counts as not
// given.
TEST(LiveAnswersTest, TheSyncsUserAndWorkflow) {
  const SyncUser user = read_sync_user(
      answer(R"({"user":{"created_at":"2026-03-01T12:00:00+00:00","id":"u1","kind":"human",)"
             R"("name":"Ann","revoked_at":null,"role":"admin"}})"));
  EXPECT_TRUE(user.given);
  ASSERT_TRUE(user.member);
  EXPECT_EQ(*user.member, (TeamMember{"u1", "Ann", "admin", "human", std::nullopt}));
  const SyncUser unreadable = read_sync_user(answer(R"({"user":{"id":"u1","role":5}})"));
  EXPECT_TRUE(unreadable.given);
  EXPECT_FALSE(unreadable.member);
  EXPECT_FALSE(read_sync_user(answer(R"({"user":"u1"})")).given);

  const SyncWorkflow workflow =
      read_sync_workflow(answer(R"({"workflow_id":"w1","workflow_revision":4})"));
  EXPECT_EQ(workflow.workflow_id, "w1");
  EXPECT_EQ(workflow.revision, 4);
  // A null workflow id is absent here rather than an empty text as in presence rows, and a
  // revision sent as text is absent too.
  const SyncWorkflow team_room =
      read_sync_workflow(answer(R"({"workflow_id":null,"workflow_revision":"4"})"));
  EXPECT_EQ(team_room.workflow_id, std::nullopt);
  EXPECT_EQ(team_room.revision, std::nullopt);
}

}  // namespace
}  // namespace tallyport::server::api
