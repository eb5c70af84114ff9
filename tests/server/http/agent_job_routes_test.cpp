/*
 * Takes agent jobs through their life over HTTP: a human asks in chat, an external agent claims
 * the job under a lease and completes or fails it, and the human may cancel or retry. Each test
 * starts with a running server, two external agents and one member, and sends its requests through
 * small helpers that return the raw reply. The lease token from a claim must be handed on to
 * complete or fail, and the attempt number to cancel or retry. Deadlines are reached by moving the
 * clock with later(), not by waiting.
 */
#include "base/time.h"
#include "server/http/team_server_fixture.h"
#include "support/numbered_uuid.h"

namespace tallyport::server::http {
namespace {

using tallyport::testing::numbered_uuid;
using testing::error_body;
using testing::Json;
using testing::parse;
using testing::Reply;
using testing::text_of;

// A parsed number may be held as unsigned or signed; this accepts both, so ids and attempts
// compare as one type.
std::int64_t integer(const Json& value) {
  return value.is_u64() ? static_cast<std::int64_t>(value.as_u64()) : value.as_i64();
}

// The same answer serves a wrong token, a cancelled job and an expired lease, so the agent cannot
// tell from it which applied.
const std::string kStale =
    error_body("stale_lease", "This job lease is no longer active. Its answer was not posted.");

class AgentJobRoutesTest : public testing::TeamServerFixture {
 protected:
  // The server must be started before the members are made, because external() already sends a
  // request to it.
  void SetUp() override {
    TeamServerFixture::SetUp();
    start();
    runner_ = external("Runner");
    other_ = external("Other");
    ann_ = member("Ann");
  }

  // The token stands beside the agent object in the answer, not inside it. The name goes into the
  // JSON unescaped, so it must hold no quotes or backslashes; the same is true of the texts passed
  // to the helpers below.
  Member external(const std::string& name) {
    const Reply made = call("POST", "/api/agents", admin_token_,
                            R"({"name":")" + name + R"(","kind":"external"})");
    EXPECT_EQ(made.status, 200u) << made.body;
    const Json answer = parse(made.body);
    return {text_of(*answer.find("agent"), "id"), text_of(answer, "token")};
  }

  // Ann asks the runner in the team room; the id of the new job.
  std::int64_t ask(const std::string& text) {
    // Counting messages_ up gives each question a client id of its own.
    const Reply sent = call("POST", "/api/chat/messages", ann_.token,
                            R"({"client_message_id":")" + numbered_uuid(++messages_) +
                                R"(","body":")" + text + R"(","agent_id":")" + runner_.id +
                                R"(","mention_user_ids":[")" + runner_.id + R"("]})");
    EXPECT_EQ(sent.status, 200u) << sent.body;
    return integer(*parse(sent.body).find("agent_job")->find("id"));
  }

  // The number identifies the claim: using it again repeats the same claim, and a new number makes
  // a new one. They are offset by 1000 to keep them apart from the message ids, so claim 2 uses
  // number 1002.
  Reply claim(const Member& agent, unsigned claim) {
    return call("POST", "/api/agent-jobs/claim", agent.token,
                R"({"client_claim_id":")" + numbered_uuid(1000 + claim) + R"("})");
  }
  Reply complete(const Member& agent, std::int64_t job, const std::string& lease,
                 const std::string& body) {
    return call("POST", "/api/agent-jobs/" + std::to_string(job) + "/complete", agent.token,
                R"({"lease_token":")" + lease + R"(","body":")" + body + R"("})");
  }
  // The default error text is a marker: a test later searches the audit rows to show that it was
  // not written there.
  Reply fail(const Member& agent, std::int64_t job, const std::string& lease,
             const std::string& error = "runner-private-detail") {
    return call("POST", "/api/agent-jobs/" + std::to_string(job) + "/fail", agent.token,
                R"({"lease_token":")" + lease + R"(","error":")" + error + R"("})");
  }
  // The action is the last part of the path, cancel or retry. The attempt is the one the caller
  // believes to be current. An empty token means Ann, who asked for the jobs.
  Reply manage(const std::string& action, std::int64_t job, int attempt,
               const std::string& token = {}) {
    return call("POST", "/api/agent-jobs/" + std::to_string(job) + "/" + action,
                token.empty() ? ann_.token : token,
                R"({"expected_attempt":)" + std::to_string(attempt) + "}");
  }
  // Gives the status alone, such as queued, or the status and error code, such as
  // failed|queue_expired. It reads the team room's list, so a job from another room would come
  // back as missing.
  std::string status_of(std::int64_t job) {
    const Json list = parse(call("GET", "/api/agent-jobs", ann_.token).body);
    for (const Json& j : list.find("jobs")->as_array()) {
      if (integer(*j.find("id")) == job) {
        const Json* error = j.find("error");
        return text_of(j, "status") + (error->is_null() ? "" : "|" + text_of(*error, "code"));
      }
    }
    return "(missing)";
  }
  // The clock takes an absolute time, so the running total is kept in now_.
  void later(std::int64_t seconds) {
    now_ += seconds;
    clock_.set(base::Timestamp{now_, 0});
  }
  // An audit row begins with its action and a bar. Searching backwards from position 0 can match
  // only at the start, so the action's name further along a row is not counted.
  std::size_t audits(const std::string& action) {
    std::size_t n = 0;
    for (const auto& row : audit_rows()) n += row.rfind(action + "|", 0) == 0;
    return n;
  }

  Member runner_, other_, ann_;
  unsigned messages_ = 0;
  // This is 2026-03-01T12:00:00 UTC in Unix seconds, the time the fixture's clock starts at. If
  // the two differed, the first later() would jump by the difference.
  std::int64_t now_ = 1772366400;
};

TEST_F(AgentJobRoutesTest, ClaimCompleteAndTheirRepeats) {
  const std::int64_t job = ask("@Runner what is this?");
  // The job is meant for the runner, so another agent gets a null job and not an error.
  EXPECT_EQ(claim(other_, 1).body, R"({"job":null})");
  EXPECT_EQ(call("POST", "/api/agent-jobs/claim", ann_.token,
                 R"({"client_claim_id":")" + numbered_uuid(1) + R"("})")
                .status,
            403u);
  // The member may not claim at all, yet a claim id in capitals gets the format error, so the id
  // is checked before the role.
  EXPECT_EQ(call("POST", "/api/agent-jobs/claim", ann_.token,
                 R"({"client_claim_id":"C1E00000-0000-4000-8000-000000000001"})")
                .body,
            error_body("invalid_request", "Claim ID must be a canonical non-empty UUID."));

  const Json claimed = parse(claim(runner_, 1).body);
  const std::string lease = text_of(claimed, "lease_token");
  EXPECT_EQ(lease.size(), 36u);
  // The lease runs for 120 seconds from the claim at 12:00.
  EXPECT_EQ(text_of(claimed, "lease_expires_at"), "2026-03-01T12:02:00+00:00");
  EXPECT_EQ(text_of(*claimed.find("job"), "status"), "running");
  EXPECT_NE(claimed.find("context")->find("system"), nullptr);
  // The token is given beside the job and kept out of the job object itself.
  EXPECT_EQ(claimed.find("job")->find("lease_token"), nullptr);
  // A repeated claim id gives the same job under the same lease.
  EXPECT_EQ(text_of(parse(claim(runner_, 1).body), "lease_token"), lease);

  // The lease token is the right one here, so the refusal shows that the job's owner is checked
  // before the lease.
  EXPECT_EQ(complete(other_, job, lease, "mine").body,
            error_body("forbidden", "This job belongs to another agent."));
  EXPECT_EQ(complete(runner_, job, numbered_uuid(77), "answer").body, kStale);
  // A blank answer is refused but does not end the lease: the next call completes the job with the
  // same token.
  EXPECT_EQ(
      complete(runner_, job, lease, "   ").body,
      error_body("invalid_request",
                 "Agent answers must be from 1 to 4,000 characters without unsupported controls."));

  // The answer is stored without its outer spaces, which is why the repeat further down, sent
  // without them, counts as the same text.
  const Json first = parse(complete(runner_, job, lease, "  It is a C2 domain.  ").body);
  EXPECT_FALSE(first.find("deduplicated")->as_bool());
  const Json& message = *first.find("message");
  EXPECT_EQ(text_of(message, "body"), "It is a C2 domain.");
  EXPECT_EQ(text_of(message, "actor_kind"), "external_agent");
  // Message 1 is the question, the first message in this database.
  EXPECT_EQ(integer(*message.find("reply_to")), 1);
  EXPECT_TRUE(message.find("agent")->find("model")->is_null());
  EXPECT_EQ(text_of(*first.find("job"), "status"), "succeeded");

  // Repeating a completion with the same text returns the message already posted and adds none. A
  // different text is refused, so the first answer stands.
  const Json again = parse(complete(runner_, job, lease, "It is a C2 domain.").body);
  EXPECT_TRUE(again.find("deduplicated")->as_bool());
  EXPECT_EQ(integer(*again.find("message")->find("id")), integer(*message.find("id")));
  EXPECT_EQ(complete(runner_, job, lease, "Something else").body,
            error_body("completion_changed", "This job already has a different completed answer."));
  // The claim id still leads to the job after it has ended, so a runner that missed the reply can
  // learn the outcome.
  EXPECT_EQ(text_of(*parse(claim(runner_, 1).body).find("job"), "status"), "succeeded");
  EXPECT_EQ(audits("agent.complete"), 1u);
  EXPECT_EQ(audits("chat.message"), 2u);  // the question and the one answer
}

TEST_F(AgentJobRoutesTest, CancelRetryFailAndLeases) {
  const std::int64_t job = ask("@Runner first");
  const std::string lease = text_of(parse(claim(runner_, 2).body), "lease_token");
  // The job is on attempt 1, so a cancel meant for attempt 2 is turned away and the job keeps
  // running.
  EXPECT_EQ(manage("cancel", job, 2).body,
            error_body("job_attempt_changed",
                       "This job has a different attempt. Refresh its status first."));
  const Member bob = member("Bob");
  EXPECT_EQ(manage("cancel", job, 1, bob.token).body,
            error_body("forbidden",
                       "Only the requesting human or an administrator can manage this job."));
  EXPECT_EQ(text_of(*parse(manage("cancel", job, 1).body).find("job"), "status"), "cancelled");
  // The runner's lease ended with the cancel.
  EXPECT_EQ(complete(runner_, job, lease, "late").body, kStale);
  EXPECT_EQ(fail(runner_, job, lease).body, kStale);
  // The cancelled job still holds claim 2, so the id is refused and not given other work. A
  // succeeded job is different: its claim id still returns it.
  EXPECT_EQ(
      claim(runner_, 2).body,
      error_body("claim_finished",
                 "This claim is no longer active. Use a new claim ID to request other work."));
  EXPECT_EQ(audits("agent.cancel"), 1u);

  // A retry queues attempt 2 once; the attempt the member saw decides.
  const Json retried = *parse(manage("retry", job, 1).body).find("job");
  EXPECT_EQ(text_of(retried, "status"), "queued");
  EXPECT_EQ(integer(*retried.find("attempt")), 2);
  // Retrying attempt 1 again is taken as the same retry and answers with attempt 2, not 3. A
  // number ahead of the current attempt is refused.
  EXPECT_EQ(integer(*parse(manage("retry", job, 1).body).find("job")->find("attempt")), 2);
  EXPECT_EQ(manage("retry", job, 3).body,
            error_body("invalid_request", "Use the job's current attempt number."));
  EXPECT_EQ(audits("agent.retry"), 1u);

  // The old claim id no longer finds the job, so it claims afresh.
  const std::string second = text_of(parse(claim(runner_, 2).body), "lease_token");
  EXPECT_NE(second, lease);
  // The refused description leaves the lease in force, so the same token can report the failure in
  // the next call.
  EXPECT_EQ(fail(runner_, job, second, std::string(1001, 'x')).body,
            error_body("invalid_request",
                       "Failure description exceeds its text limit or contains unsupported "
                       "control characters."));
  const Json failed = *parse(fail(runner_, job, second).body).find("job");
  EXPECT_EQ(text_of(*failed.find("error"), "code"), "external_failed");
  // A second report under the same lease is accepted as a repeat, and the single audit row below
  // shows that it is not recorded twice.
  EXPECT_EQ(parse(fail(runner_, job, second).body).find("job")->find("updated_at")->as_string(),
            text_of(failed, "updated_at"));
  EXPECT_EQ(audits("agent.fail"), 1u);
  for (const auto& row : audit_rows()) {
    EXPECT_EQ(row.find("runner-private-detail"), std::string::npos) << row;
  }

  // The job has failed on attempt 2. Writing 3 into the table saves another round of retry, claim
  // and failure, and as the retry then names the current attempt, the limit alone can refuse it.
  raw_sql("UPDATE agent_jobs SET attempt=3");
  EXPECT_EQ(manage("retry", job, 3).body,
            error_body("attempt_limit",
                       "This job has reached three attempts. Send a new explicit request if still "
                       "needed."));
}

TEST_F(AgentJobRoutesTest, LeasesAndQueuedJobsExpireLazily) {
  // In seconds from the start: the first job is claimed at 0 with a lease until 120, the second is
  // asked at 60, and the clock then stops at 120, 960 and 961.
  const std::int64_t running = ask("@Runner one");
  const std::string lease = text_of(parse(claim(runner_, 3).body), "lease_token");
  later(60);
  const std::int64_t queued = ask("@Runner two");
  later(60);  // the lease ends at this very instant
  // A lease is over at its end instant, while the queue limit must be passed: the second job is
  // still queued after 900 seconds and fails after 901.
  EXPECT_EQ(complete(runner_, running, lease, "too late").body, kStale);
  EXPECT_EQ(status_of(running), "failed|execution_interrupted");
  later(840);  // 900 s after the request: not yet
  EXPECT_EQ(status_of(queued), "queued");
  later(1);
  // Only the clock has moved since the last listing, so no claim or other call on the job is
  // needed for the expiry to show.
  EXPECT_EQ(status_of(queued), "failed|queue_expired");
}

TEST_F(AgentJobRoutesTest, ListingIsPerRoomAndBounded) {
  ask("@Runner a");
  ask("@Runner b");
  // A limit of 0 is raised to 1 and not refused, and the one job returned is the newest. A limit
  // of 500 is accepted too; only the negative one below is an error.
  const Json one = parse(call("GET", "/api/agent-jobs?limit=0", ann_.token).body);
  ASSERT_EQ(one.find("jobs")->as_array().size(), 1u);
  EXPECT_EQ(integer(*one.find("jobs")->as_array()[0].find("id")), 2);
  EXPECT_EQ(parse(call("GET", "/api/agent-jobs?limit=500", ann_.token).body)
                .find("jobs")
                ->as_array()
                .size(),
            2u);
  // The decoded id contains a space and fails on its form, while nope is well formed but names no
  // workflow and gives 404.
  EXPECT_EQ(call("GET", "/api/agent-jobs?workflow_id=a%20b", ann_.token).body,
            error_body("invalid_request", "The workflow ID is invalid."));
  EXPECT_EQ(call("GET", "/api/agent-jobs?workflow_id=nope", ann_.token).status, 404u);
  EXPECT_EQ(call("GET", "/api/agent-jobs?limit=-1", ann_.token).status, 400u);
  EXPECT_EQ(call("GET", "/api/agent-jobs", runner_.token).status, 403u);
  // Job 0 is a readable number that matches no job, hence 404; abc below fails earlier, when the
  // path is parsed.
  EXPECT_EQ(manage("cancel", 0, 1).status, 404u);
  EXPECT_EQ(
      call("POST", "/api/agent-jobs/abc/cancel", ann_.token, R"({"expected_attempt":1})").body,
      error_body("invalid_request",
                 "The request could not be parsed. Check the endpoint, path, and parameter "
                 "types."));
}

}  // namespace
}  // namespace tallyport::server::http
