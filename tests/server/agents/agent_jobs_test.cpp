/*
 * Checks the life of agent jobs after they are queued: when waiting or running jobs are failed,
 * which jobs a room lists, and who may manage one. The fixture supplies people, agents and jobs
 * with chosen times, and a clock that stands at 12:00:00. The tests then call the job functions
 * directly and read the rows back. Ended jobs are final throughout, so several checks prove that a
 * call left one as it was.
 */
#include "server/agents/agent_jobs.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;

class AgentJobsTest : public testing::CollaborationFixture {
 protected:
  // Includes updated_at so that an untouched row can be told from one rewritten with the same
  // status. A failed load returns the error's text, which then shows in the comparison.
  std::string state(std::int64_t id) {
    auto job = load_agent_job(db_, id);
    if (!job) return tallyport::testing::ErrorText(job);
    return job->status + "|" + job->error_code.value_or("-") + "|" + job->updated_at;
  }
};

// The two limits treat equality differently: a job that has waited exactly 900 seconds stays
// queued and one at 901 fails, while a lease ending exactly now has already run out.
TEST_F(AgentJobsTest, StaleJobsFailLazilyAtTheirLimits) {
  const api::User ann = member("Ann");
  const api::User helper = agent("Helper");
  // Now is 12:00:00; a queued job may wait 900 seconds, a lease ends at its time.
  const std::int64_t waited_900 =
      job(helper, ann, {"queued", "2026-03-01T11:45:00+00:00", std::nullopt, std::nullopt});
  const std::int64_t waited_901 =
      job(helper, ann, {"queued", "2026-03-01T11:44:59+00:00", std::nullopt, std::nullopt});
  const std::int64_t lease_now =
      job(helper, ann,
          {"running", "2026-03-01T11:58:00+00:00", "2026-03-01T12:00:00+00:00", std::nullopt});
  // One millisecond past the clock is enough to keep the job running.
  const std::int64_t lease_later =
      job(helper, ann,
          {"running", "2026-03-01T11:58:00+00:00", "2026-03-01T12:00:00.001+00:00", std::nullopt});
  const std::int64_t done =
      job(helper, ann, {"succeeded", "2026-03-01T10:00:00+00:00", std::nullopt, std::nullopt});
  // Nothing expires on its own; rows change when this is called, and it handles both limits in one
  // pass.
  ASSERT_OK(expire_stale_agent_jobs(db_, clock_));
  const std::string now = "2026-03-01T12:00:00+00:00";
  EXPECT_EQ(state(waited_900), "queued|-|2026-03-01T11:45:00+00:00");
  EXPECT_EQ(state(waited_901), "failed|queue_expired|" + now);
  EXPECT_EQ(state(lease_now), "failed|execution_interrupted|" + now);
  EXPECT_EQ(state(lease_later), "running|-|2026-03-01T11:58:00+00:00");
  EXPECT_EQ(state(done), "succeeded|-|2026-03-01T10:00:00+00:00");

  auto finished = load_agent_job(db_, done);
  // Failing a finished job is no error, but it has no effect: the row keeps its status, its
  // missing error code and its time.
  ASSERT_OK(fail_agent_job(db_, *finished, "provider_timeout", "Too slow.", clock_));
  EXPECT_EQ(state(done), "succeeded|-|2026-03-01T10:00:00+00:00");
  // Takes the jobs the expiry left open, queued and running alike, whatever time they had left.
  ASSERT_OK(fail_open_jobs_of_agent(db_, helper.id, "agent_revoked", "Gone.", clock_));
  EXPECT_EQ(state(waited_900), "failed|agent_revoked|" + now);
  EXPECT_EQ(state(lease_later), "failed|agent_revoked|" + now);
  // Failing an agent's open jobs drops their lease; jobs already ended keep theirs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_jobs WHERE lease_expires_at IS NULL AND id=" +
                  std::to_string(lease_later)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_jobs WHERE lease_expires_at IS NOT NULL AND id=" +
                  std::to_string(lease_now)),
            1);
}

// The limit of 25 applies to finished jobs; open ones are listed on top of it.
TEST_F(AgentJobsTest, ARoomListsItsOpenJobsAndItsTwentyFiveLastFinishedOnes) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  const api::User helper = agent("Helper");
  std::vector<std::int64_t> finished;
  for (int i = 0; i < 40; ++i) {
    char time[32];
    // Minutes 00 to 39 give every finished job its own time, rising with its id; odd ones failed
    // and even ones were cancelled, and both count as finished.
    std::snprintf(time, sizeof time, "2026-03-01T11:%02d:00+00:00", i);
    finished.push_back(
        job(helper, ann, {i % 2 ? "failed" : "cancelled", time, std::nullopt, std::string("w1")}));
  }
  std::vector<std::int64_t> running;
  for (int i = 0; i < 3; ++i) {
    // The lease ends a minute after the clock, so these still count as running when the list is
    // made.
    running.push_back(job(
        helper, ann,
        {"running", "2026-03-01T11:00:00+00:00", "2026-03-01T12:01:00+00:00", std::string("w1")}));
  }
  // Without a workflow the job belongs to the team's room, so it must be missing from the list for
  // w1.
  job(helper, ann, {"queued", "2026-03-01T11:59:00+00:00", std::nullopt, std::nullopt});
  auto listed = list_room_agent_jobs(db_, std::string("w1"), clock_);
  ASSERT_OK(listed);
  std::vector<std::int64_t> ids;
  for (const auto& j : *listed) ids.push_back(static_cast<std::int64_t>(j.find("id")->as_u64()));
  // Of 40 finished jobs the first 15 drop out, leaving those of minutes 15 to 39. The running jobs
  // come last, as they were added last, although their time is 11:00.
  std::vector<std::int64_t> expected(finished.begin() + 15, finished.end());
  expected.insert(expected.end(), running.begin(), running.end());
  EXPECT_EQ(ids, expected);
  auto team = list_room_agent_jobs(db_, std::nullopt, clock_);
  ASSERT_OK(team);
  ASSERT_EQ(team->size(), 1u);
  // The id is 44 because 40 finished and 3 running jobs came before it, so adding a job above
  // changes this text.
  EXPECT_EQ(
      compact(team->at(0)),
      R"({"agent_id":")" + helper.id +
          R"(","agent_name":"Helper","attempt":1,"context_revision":null,)"
          R"("context_truncated":false,"created_at":"2026-03-01T11:59:00+00:00","error":null,)"
          R"("finished_at":null,"id":44,"kind":"managed","reply_message_id":null,)"
          R"("requested_by":{"id":")" +
          ann.id +
          R"(","name":"Ann"},"started_at":null,"status":"queued",)"
          R"("trigger_message_id":44,"updated_at":"2026-03-01T11:59:00+00:00",)"
          R"("workflow_id":null})");
  // An error code without a message still gives an error object, with the message null; without a
  // code, as above, the whole error is null.
  ASSERT_OK(db_.execute("UPDATE agent_jobs SET error_code='cancelled' WHERE id=44"));
  team = list_room_agent_jobs(db_, std::nullopt, clock_);
  EXPECT_EQ(compact(*team->at(0).find("error")), R"({"code":"cancelled","message":null})");
}

TEST_F(AgentJobsTest, OnlyTheRequesterOrAnAdministratorManagesAJob) {
  const api::User ann = member("Ann");
  // Publisher isn't enough to manage another person's job.
  const api::User bob = member("Bob", api::TeamRole::publisher);
  const api::User boss = member("Boss", api::TeamRole::admin);
  const api::User helper = agent("Helper");
  auto row = load_agent_job(db_, job(helper, ann, {}));
  ASSERT_OK(row);
  EXPECT_OK(authorize_job_manager(ann, *row));
  EXPECT_OK(authorize_job_manager(boss, *row));
  const api::ApiError refused{403, "forbidden",
                              "Only the requesting human or an administrator can manage this job."};
  EXPECT_EQ(authorize_job_manager(bob, *row).error(), refused);
  // A changed copy of the agent, still an agent by kind: the admin role counts for humans only.
  api::User admin_agent = helper;
  admin_agent.role = api::TeamRole::admin;
  EXPECT_EQ(authorize_job_manager(admin_agent, *row).error(), refused);
  EXPECT_EQ(load_agent_job(db_, 77).error(), api::ApiError::not_found());
}

}  // namespace
}  // namespace tallyport::server
