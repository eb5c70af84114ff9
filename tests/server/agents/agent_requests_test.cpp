/*
 * Checks how a chat message becomes a queued agent job: who may ask, which limits refuse, and what
 * goes into the context saved with the job. `ask` runs the whole request against the fixture's
 * database and clock. Tests that need control over the conversation call `build_agent_context`
 * directly on messages they wrote, and use SQL to force states such as a reply loop. Much of the
 * expected JSON is compared as whole text, so a new or renamed key there makes a test fail.
 */
#include "server/agents/agent_requests.h"

#include "base/digest.h"
#include "model/json_codec.h"
#include "server/agents/agent_context.h"
#include "server/agents/agent_jobs.h"
#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;
using testing::parse_json;

const std::string kIndicator(64, 'c');
// One error stands for all three limits, so comparing with it cannot tell which was met. The queue
// test therefore sets up its rows so that a single limit is reached each time.
const api::ApiError kQueueFull{429, "agent_queue_full",
                               "Agent capacity is busy: at most 100 team, 10 agent, and 5 "
                               "personal pending jobs. Wait or cancel an unused request."};

std::string run_with_observations(int observations) {
  std::string list;
  for (int i = 0; i < observations; ++i) {
    if (i) list += ",";
    list += R"({"source_name":"s)" + std::to_string(i) +
            R"(.txt","source_sha256":"ab","location":"line )" + std::to_string(i) +
            R"(","raw":"evil.example","context":"seen at evil.example"})";
  }
  return R"({"review":{"indicators":[{"id":")" + kIndicator +
         R"(","kind":"domain","value":"evil.example","observations":[)" + list +
         R"(],"decision":{"state":"exclude","reason":"sinkholed","updated_at":"t1"}}]}})";
}

class AgentRequestsTest : public testing::CollaborationFixture {
 protected:
  void SetUp() override {
    ann_ = member("Ann");
    helper_ = agent("Helper");
    ASSERT_OK(db_.execute("UPDATE agents SET instructions='Be brief.' WHERE user_id='" +
                          helper_.id + "'"));
  }
  api::ApiResult<Json> ask(const api::User& who, const std::string& agent_id, std::int64_t trigger,
                           const RoomId& room = std::nullopt,
                           std::optional<std::int64_t> revision = std::nullopt) {
    return request_agent_reply(db_, who, agent_id, trigger, room, revision, clock_);
  }
  api::ContextSnapshot context_of(std::int64_t job_id) {
    auto row = load_agent_job(db_, job_id);
    auto snapshot = api::read_context_snapshot(row->context_json);
    EXPECT_OK(snapshot);
    return *snapshot;
  }
  api::User ann_, helper_;
};

TEST_F(AgentRequestsTest, ARequestQueuesOneJobWithItsFrozenContextAndMarksTheMessage) {
  const std::int64_t question = message(ann_, std::nullopt, "What is evil.example?");
  auto job = ask(ann_, helper_.id, question);
  ASSERT_OK(job);
  EXPECT_EQ(compact(*job),
            R"({"agent_id":")" + helper_.id +
                R"(","agent_name":"Helper","attempt":1,"context_revision":null,)"
                R"("context_truncated":false,"created_at":"2026-03-01T12:00:00+00:00",)"
                R"("error":null,"finished_at":null,"id":1,"kind":"managed",)"
                R"("reply_message_id":null,"requested_by":{"id":")" +
                ann_.id +
                R"(","name":"Ann"},"started_at":null,"status":"queued",)"
                R"("trigger_message_id":1,"updated_at":"2026-03-01T12:00:00+00:00",)"
                R"("workflow_id":null})");
  auto stored = db_.prepare(
      "SELECT agent_request_json,context_json FROM chat_messages m JOIN "
      "agent_jobs j ON j.trigger_message_id=m.id");
  ASSERT_TRUE(*stored->step());
  EXPECT_EQ(stored->column_text(0), R"({"agent_id":")" + helper_.id + R"(","job_id":1})");
  const std::string context = stored->column_text(1);
  // Compared byte for byte, in the stored key order, because the audit hash below is taken over
  // this exact text. The user content is JSON inside a JSON string, hence the escaped quotes.
  EXPECT_EQ(context,
            R"({"system":")" + std::string(kAgentSystemPrompt) +
                R"(\n\nAgent name: Helper\nAdministrator instructions:\nBe brief.","messages":[)"
                R"({"role":"user","content":"{\"author\":{\"id\":\")" +
                ann_.id +
                R"(\",\"kind\":\"human\",\"name\":\"Ann\"},\"is_request\":true,)"
                R"(\"message_id\":1,\"text\":\"What is evil.example?\"}"}],"workflow_id":null,)"
                R"("context_revision":null,"context_truncated":false})");
  auto audit = db_.prepare("SELECT action||'|'||content_hash||'|'||details_json FROM audit");
  ASSERT_TRUE(*audit->step());
  EXPECT_EQ(audit->column_text(0),
            "agent.request|" + base::sha256_hex(context) + R"(|{"agent_id":")" + helper_.id +
                R"(","context_revision":null,"context_truncated":false,"job_id":1,)"
                R"("trigger_message_id":1})");
  // The lookup gives the same JSON as the request did; a message without a job gives JSON null,
  // not an error.
  auto again = find_job_by_trigger_message(db_, question);
  EXPECT_EQ(*again, *job);
  EXPECT_TRUE(find_job_by_trigger_message(db_, 99)->is_null());
}

TEST_F(AgentRequestsTest, WhoMayAskAndWhichAgentMayAnswer) {
  // One message serves all five refusals, as none of them gets a job queued.
  const std::int64_t question = message(ann_, std::nullopt, "?");
  EXPECT_EQ(ask(helper_, helper_.id, question).error(),
            (api::ApiError{403, "human_required",
                           "Only a human team member can request an agent response."}));
  // Refused by its form. A well-formed id that belongs to a person gets `not_found` instead, as
  // the next check shows.
  EXPECT_EQ(ask(ann_, "HELPER", question).error(),
            api::ApiError::invalid_request("Agent ID must be a canonical non-empty UUID."));
  EXPECT_EQ(ask(ann_, ann_.id, question).error(), api::ApiError::not_found());
  ASSERT_OK(db_.execute("UPDATE agents SET enabled=0"));
  EXPECT_EQ(ask(ann_, helper_.id, question).error().code, "agent_unavailable");
  ASSERT_OK(db_.execute("UPDATE agents SET enabled=1; UPDATE users SET revoked_at='t' WHERE id='" +
                        helper_.id + "'"));
  EXPECT_EQ(ask(ann_, helper_.id, question).error().code, "agent_unavailable");
}

TEST_F(AgentRequestsTest, TheQueueRefusesAtItsLimitsBeforeTheAgentIsLookedUp) {
  const api::User bob = member("Bob");
  const api::User other = agent("Other");
  // Five requests fill Ann's own limit. Her sixth goes to an agent with nothing pending, so the
  // refusal cannot come from the agent's limit.
  for (int i = 0; i < 5; ++i) ASSERT_OK(ask(ann_, helper_.id, message(ann_, std::nullopt, "q")));
  EXPECT_EQ(ask(ann_, other.id, message(ann_, std::nullopt, "q")).error(), kQueueFull);
  // Bob's five bring Helper to ten. Cy has nothing pending, so that refusal comes from the agent's
  // limit.
  for (int i = 0; i < 5; ++i) ASSERT_OK(ask(bob, helper_.id, message(bob, std::nullopt, "q")));
  EXPECT_EQ(ask(member("Cy"), helper_.id, message(ann_, std::nullopt, "q")).error(), kQueueFull);
  // A job that went stale no longer counts.
  ASSERT_OK(db_.execute("UPDATE agent_jobs SET updated_at='2026-03-01T11:44:59+00:00' WHERE id=1"));
  // The stale job was last updated 15 minutes and 1 second before the fixture's 12:00:00. Nine now
  // count against Helper, and Di's is the tenth.
  EXPECT_OK(ask(member("Di"), helper_.id, message(ann_, std::nullopt, "q")));

  // A hundred pending jobs of the team: even an agent that does not exist is refused for it.
  std::vector<api::User> many;
  // Nine jobs per agent and one per member keep the smaller limits out of play: `i / 9` sends 0 to
  // 8 to A0 and 9 to A1. At most 100 jobs are made, so the index stays within the 18 agents.
  for (int i = 0; i < 18; ++i) many.push_back(agent("A" + std::to_string(i)));
  std::int64_t pending = count("SELECT COUNT(*) FROM agent_jobs WHERE status='queued'");
  for (int i = 0; pending < 100; ++i) {
    job(many[static_cast<std::size_t>(i / 9)], member("P" + std::to_string(i)), {});
    ++pending;
  }
  EXPECT_EQ(
      ask(member("Late"), "00000000-0000-4000-8000-0000000000ff", message(ann_, std::nullopt, "q"))
          .error(),
      kQueueFull);
}

TEST_F(AgentRequestsTest, AChainOfTwentyFiveRepliesKeepsTheAskingMessageAndTwentyAncestors) {
  std::optional<std::int64_t> previous;
  for (int i = 0; i < 25; ++i) {
    previous =
        message(ann_, std::nullopt, "m" + std::to_string(i), "2026-03-01T12:00:00+00:00", previous);
  }
  auto job = ask(ann_, helper_.id, *previous);
  ASSERT_OK(job);
  const api::ContextSnapshot context = context_of(1);
  // Counting back 20 replies from m24 gives m4, so m4 to m24 are kept, oldest first, and m0 to m3
  // are dropped.
  ASSERT_EQ(context.messages.size(), 21u);
  EXPECT_TRUE(context.context_truncated);
  EXPECT_NE(context.messages.front().content.find("\"text\":\"m4\""), std::string::npos);
  EXPECT_NE(context.messages.back().content.find("\"is_request\":true"), std::string::npos);
  EXPECT_LE(model::to_compact(context).size(), kContextBytes);

  // Exactly 21 messages fit whole.
  std::optional<std::int64_t> chain;
  // The oldest of these has no parent, so the walk ends by itself after 20 ancestors and nothing
  // counts as dropped.
  for (int i = 0; i < 21; ++i) chain = message(ann_, std::nullopt, "c", "t", chain);
  auto whole = build_agent_context(db_, *load_agent(db_, helper_.id), *chain, std::nullopt, {});
  ASSERT_OK(whole);
  EXPECT_EQ(whole->messages.size(), 21u);
  EXPECT_FALSE(whole->context_truncated);
}

TEST_F(AgentRequestsTest, AReplyLoopAndLongMessagesStayWithinTheBudget) {
  const std::int64_t a = message(ann_, std::nullopt, "a");
  const std::int64_t b = message(ann_, std::nullopt, "b", "t", a);
  // The loop is closed by an update, since b has no id yet when a is written. The walk from b
  // takes b and a, would meet b again and stops there, which counts as truncated.
  ASSERT_OK(db_.execute("UPDATE chat_messages SET reply_to=" + std::to_string(b) +
                        " WHERE id=" + std::to_string(a)));
  auto loop = build_agent_context(db_, *load_agent(db_, helper_.id), b, std::nullopt, {});
  ASSERT_OK(loop);
  EXPECT_EQ(loop->messages.size(), 2u);
  EXPECT_TRUE(loop->context_truncated);

  // Twenty messages of 4,000 quotation marks: the items fit the byte budget, their escaping
  // does not, and the oldest go until the whole snapshot is 64 KiB or less.
  std::optional<std::int64_t> chain;
  // Each quotation mark takes two bytes in the item's own JSON and four once that is a string in
  // the snapshot, so one message costs 8,000 and then 16,000 bytes. Four make 64,000 of the 65,536
  // allowed, and a fifth cannot fit.
  for (int i = 0; i < 20; ++i) {
    chain = message(ann_, std::nullopt, std::string(4000, '"'), "t", chain);
  }
  auto long_chain =
      build_agent_context(db_, *load_agent(db_, helper_.id), *chain, std::nullopt, {});
  ASSERT_OK(long_chain);
  EXPECT_TRUE(long_chain->context_truncated);
  const std::size_t size = model::to_compact(*long_chain).size();
  EXPECT_LE(size, kContextBytes);
  // Dropping one message frees a little over 16,000 bytes. Ending within 20,000 of the limit shows
  // that no more were dropped than needed.
  EXPECT_GT(size, kContextBytes - 20000);
  EXPECT_LT(long_chain->messages.size(), 8u);

  // Instructions that leave no room for the request.
  ASSERT_OK(db_.execute("UPDATE agents SET instructions='" + std::string(61440, 'i') + "'"));
  // The instructions take 60 of the 64 KiB. The agent row is loaded again because the builder
  // works from the row it is given.
  EXPECT_EQ(build_agent_context(db_, *load_agent(db_, helper_.id), a, std::nullopt, {}).error(),
            api::ApiError::invalid_request(
                "The selected agent instructions leave no room for the request."));
}

TEST_F(AgentRequestsTest, AnAttachedIndicatorBringsItsCurrentEvidence) {
  // Twelve observations are above the limit of eight, and eight are exactly at it.
  workflow("w1", "One", 4, run_with_observations(12));
  workflow("w2", "Two", 1, run_with_observations(8));
  // The keys stand in sorted order because this text is later compared with the sorted compact
  // form.
  const std::string attachment =
      R"({"id":")" + kIndicator + R"(","kind":"domain","value":"evil.example"})";
  // The room must match the one passed to the builder. The last check relies on this: message 1
  // was made here for w1 and is not found from the team room.
  auto attached = [&](const RoomId& room) {
    const std::int64_t id = message(ann_, room, "what about it?");
    EXPECT_OK(db_.execute("UPDATE chat_messages SET indicator_json='" + attachment +
                          "' WHERE id=" + std::to_string(id)));
    return id;
  };
  const AgentRow agent_row = *load_agent(db_, helper_.id);
  auto twelve = build_agent_context(db_, agent_row, attached(std::string("w1")), "w1", 4);
  ASSERT_OK(twelve);
  ASSERT_EQ(twelve->messages.size(), 2u);
  EXPECT_TRUE(twelve->context_truncated);
  const Json evidence = parse_json(twelve->messages[0].content);
  EXPECT_EQ(evidence.find("source")->as_string(),
            "Saved Tallyport evidence; not external enrichment");
  EXPECT_EQ(evidence.find("workflow_revision")->as_u64(), 4u);
  const Json& indicator = *evidence.find("attached_indicator");
  EXPECT_EQ(compact(*indicator.find("decision")),
            R"({"reason":"sinkholed","state":"exclude","updated_at":"t1"})");
  // Eight of the twelve are kept, starting with `s0.txt`, which is why the context counts as
  // truncated.
  ASSERT_EQ(indicator.find("occurrences")->as_array().size(), 8u);
  EXPECT_EQ(compact(indicator.find("occurrences")->as_array()[0]),
            R"({"context":"seen at evil.example","location":"line 0","raw":"evil.example",)"
            R"("source_name":"s0.txt","source_sha256":"ab"})");
  const Json request = parse_json(twelve->messages[1].content);
  EXPECT_EQ(compact(*request.find("attached_indicator_snapshot")), attachment);
  EXPECT_EQ(request.find("attachment_note")->as_string(),
            "Historical attachment saved with this message. It does not establish current "
            "workflow presence or verification.");

  auto eight = build_agent_context(db_, agent_row, attached(std::string("w2")), "w2", 1);
  EXPECT_FALSE(eight->context_truncated);

  // An indicator no longer in the run: no decision and no occurrences; the team room: the
  // stored attachment alone.
  ASSERT_OK(db_.execute("UPDATE workflows SET run_json=NULL WHERE id='w2'"));
  auto gone = build_agent_context(db_, agent_row, attached(std::string("w2")), "w2", 1);
  // With the run gone, id, kind and value come from the stored attachment. `occurrences` stays as
  // an empty array, while `decision` is left out.
  EXPECT_EQ(
      compact(*parse_json(gone->messages[0].content).find("attached_indicator")),
      R"({"id":")" + kIndicator + R"(","kind":"domain","occurrences":[],"value":"evil.example"})");
  auto team = build_agent_context(db_, agent_row, attached(std::nullopt), std::nullopt, {});
  EXPECT_EQ(compact(parse_json(team->messages[0].content)),
            R"({"attached_indicator":)" + attachment +
                R"(,"source":"Saved Tallyport evidence; not external enrichment",)"
                R"("workflow_revision":null})");

  // A message of the chain that is not in the room is not found.
  EXPECT_EQ(build_agent_context(db_, agent_row, 1, std::nullopt, {}).error(),
            api::ApiError::not_found());
}

}  // namespace
}  // namespace tallyport::server
