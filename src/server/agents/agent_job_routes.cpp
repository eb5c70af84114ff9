/*
 * Builds the JSON answers for claiming, completing, failing, listing, retrying and cancelling
 * agent jobs. The failure report, retry and cancel each load the job inside an immediate
 * transaction, check who is asking, change the row, append an audit entry, and reload the row so
 * the answer shows what was stored. Claim, completion and listing open no transaction here. A
 * job's attempt number ties a member's request to the run they saw, while the lease token ties a
 * worker's failure report to the run it claimed.
 */
#include "server/agents/agent_job_routes.h"

#include <algorithm>

#include "base/digest.h"
#include "base/json/reader.h"
#include "server/agents/agent_context.h"
#include "server/agents/agent_queue.h"
#include "server/agents/agent_requests.h"
#include "server/api/json_fields.h"
#include "server/collaboration/room.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

// Counts the first run, so a job can be retried twice. The refusal text in the retry spells out
// "three" and has to change with this number.
constexpr int kMaxAttempts = 3;

// Goes through `to_json`, which leaves out the lease token, so members and workers can be given
// the same answer.
json::Value job_answer(const AgentJobRow& job) {
  json::Value answer{json::Value::Object{}};
  answer.set("job", job.to_json());
  return answer;
}

// Audit details for retry and cancel. A retry passes the attempt it is starting, a cancel the
// attempt it stops.
json::Value attempt_details(std::int64_t attempt, std::int64_t job_id) {
  json::Value details{json::Value::Object{}};
  details.set("attempt", json::Value::integer(attempt));
  details.set("job_id", json::Value::integer(job_id));
  return details;
}

// Hashes the id's decimal text, so job 12 gives the digest of "12" and every audit entry for one
// job carries the same hash.
std::string job_hash(std::int64_t id) { return base::sha256_hex(std::to_string(id)); }

}  // namespace

ApiResult<json::Value> claim_assigned_job_body(base::SqliteConnection& db, const api::User& agent,
                                               const std::string& claim_id,
                                               const base::Clock& clock) {
  // The claim id goes along with the agent's id, and an empty result is a normal answer with a
  // null job, not an error.
  TP_TRY_ASSIGN(const std::optional<AgentJobRow> job,
                claim_agent_job(db, Claimant{agent.id, claim_id}, clock));
  json::Value answer{json::Value::Object{}};
  if (!job) {
    answer.set("job", json::Value());
    return answer;
  }
  // The context is stored as JSON text. Parsing it here nests it in the answer as an object;
  // setting the text directly would send one quoted string.
  json::JsonReader reader(job->context_json);
  auto context = reader.read_value();
  if (!context) {
    return api::unreadable_document_answer("agent_jobs", "context_json",
                                           api::row_key("id", job->id));
  }
  answer.set("context", std::move(context).value());
  answer.set("job", job->to_json());
  // The lease fields are added beside the job because `to_json` omits them. The worker has to send
  // this token back when it reports.
  answer.set("lease_expires_at", api::text_or_null(job->lease_expires_at));
  answer.set("lease_token", api::text_or_null(job->lease_token));
  return answer;
}

ApiResult<json::Value> complete_assigned_job_body(base::SqliteConnection& db,
                                                  const api::User& agent, std::int64_t job_id,
                                                  std::string_view lease_token, std::string body,
                                                  const base::Clock& clock) {
  // No ownership or lease check happens at this level: the token and the agent's id are handed on
  // with the answer text.
  return complete_agent_job(db, job_id, lease_token, agent.id,
                            ChatCompletion{std::move(body), {}, false}, clock);
}

ApiResult<json::Value> fail_assigned_job_body(base::SqliteConnection& db, const api::User& agent,
                                              std::int64_t job_id, std::string_view lease_token,
                                              const base::Clock& clock) {
  // Taking SQLite's write lock before the read keeps the loaded row true until the commit, so no
  // other connection can finish or cancel the job between the checks and the update.
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  if (job.agent_id != agent.id) {
    return ApiError{403, "forbidden", "This job belongs to another agent."};
  }
  // A worker that repeats its report gets the stored failure back, with no second audit entry.
  // This works because failing a job leaves its lease token on the row, and it has to come before
  // the lease check, which is meant for a job still running. A job failed by the expiry sweep also
  // keeps its token, so a late report is answered with the sweep's error.
  if (job.status == "failed" && job.lease_token && *job.lease_token == lease_token) {
    return job_answer(job);
  }
  TP_TRY_STATUS(check_job_lease(job, lease_token, clock));
  constexpr std::string_view kCode = "external_failed";
  TP_TRY_STATUS(fail_agent_job(db, job, kCode,
                               "The external agent reported a failure. Inspect its private "
                               "runner logs before retrying.",
                               clock));
  json::Value details{json::Value::Object{}};
  details.set("attempt", json::Value::integer(job.attempt));
  details.set("code", std::string(kCode));
  details.set("job_id", json::Value::integer(job.id));
  TP_TRY_STATUS(append_audit(db, job.workflow_id, agent, api::AuditAction::agent_fail,
                             job.context_revision, job_hash(job.id), std::move(details), clock));
  TP_TRY_ASSIGN(const AgentJobRow failed, load_agent_job(db, job.id));
  TP_TRY_STATUS(sql::commit(transaction));
  return job_answer(failed);
}

ApiResult<json::Value> list_agent_jobs_body(base::SqliteConnection& db,
                                            const api::AgentJobsQuery& query,
                                            const base::Clock& clock) {
  const RoomId room = query.workflow_id;
  // The revision itself is not used; the call is here so that its error ends the listing early.
  TP_TRY_STATUS(room_workflow_revision(db, room));
  TP_TRY_STATUS(expire_stale_agent_jobs(db, clock));
  // A missing limit gives 100, 0 becomes 1 and 500 becomes 100.
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(query.limit.value_or(kJobListLimit), 1, kJobListLimit);
  // `IS` rather than `=` lets a null room match the rows whose workflow_id is NULL; `=` would
  // match nothing.
  TP_TRY_ASSIGN(auto select, sql::query(db,
                                        "SELECT " + std::string(kPublicJobColumns) +
                                            " FROM agent_jobs WHERE workflow_id IS ?1 ORDER BY "
                                            "id DESC LIMIT ?2",
                                        room, static_cast<std::int64_t>(limit)));
  json::Value::Array jobs;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(select));
    if (!row) break;
    TP_TRY_ASSIGN(const AgentJobRow job, api::sql_or_internal(AgentJobRow::from_row(select)));
    jobs.push_back(job.to_json());
  }
  json::Value answer{json::Value::Object{}};
  answer.set("jobs", std::move(jobs));
  return answer;
}

ApiResult<json::Value> retry_agent_job_body(base::SqliteConnection& db, const api::User& caller,
                                            std::int64_t job_id, std::int64_t expected_attempt,
                                            const base::Clock& clock) {
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  // Sweeping first lets a running job whose lease has just passed count as failed, so it can be
  // retried in this same call.
  TP_TRY_STATUS(expire_stale_agent_jobs(db, clock));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  TP_TRY_STATUS(authorize_job_manager(caller, job));
  if (expected_attempt < 1 || expected_attempt > job.attempt) {
    return ApiError::invalid_request("Use the job's current attempt number.");
  }
  const bool open_or_done =
      job.status == "queued" || job.status == "running" || job.status == "succeeded";
  // Makes a repeated retry harmless. If attempt 1 failed and was retried, the job is at attempt 2,
  // and a second request naming 1 gets the current job instead of starting attempt 3. The commit
  // is still needed because the sweep above may have failed stale jobs.
  if (expected_attempt < job.attempt || open_or_done) {
    TP_TRY_STATUS(sql::commit(transaction));
    return job_answer(job);
  }
  if (job.attempt >= kMaxAttempts) {
    return ApiError{409, "attempt_limit",
                    "This job has reached three attempts. Send a new explicit request if still "
                    "needed."};
  }
  // Checks the original requester, not the caller, since an administrator may be retrying someone
  // else's job. The capacity check below counts against the requester too.
  TP_TRY_ASSIGN(const api::User requester, load_active_user(db, job.requester_id));
  if (requester.kind != api::AccountKind::human || requester.role == api::TeamRole::feed_reader) {
    return ApiError{403, "requester_unavailable",
                    "The original requester no longer has interactive access."};
  }
  TP_TRY_ASSIGN(const AgentRow agent, load_agent(db, job.agent_id));
  TP_TRY_STATUS(ensure_agent_available(agent));
  TP_TRY_STATUS(check_agent_capacity(db, agent.user_id, requester.id));
  TP_TRY_ASSIGN(const std::optional<std::int64_t> revision,
                room_workflow_revision(db, job.workflow_id));
  // The context is built afresh from the same asking message, so the new attempt sees the agent's
  // present configuration and the room's present revision.
  TP_TRY_ASSIGN(const api::ContextSnapshot context,
                build_agent_context(db, agent, job.trigger_message_id, job.workflow_id, revision));
  TP_TRY_ASSIGN(const std::string context_json, context_to_json_or_internal(context));
  // Clears every trace of the previous run, including lease, claim, error and completion hash, so
  // the row looks newly queued. Setting updated_at also restarts the 900 seconds a job may wait in
  // the queue.
  TP_TRY_STATUS(sql::execute(
      db,
      "UPDATE agent_jobs SET status='queued',attempt=attempt+1,config_revision=?1,"
      "context_json=?2,context_revision=?3,context_truncated=?4,updated_at=?5,started_at=NULL,"
      "finished_at=NULL,error_code=NULL,error_message=NULL,completion_hash=NULL,"
      "lease_token=NULL,lease_expires_at=NULL,claim_id=NULL WHERE id=?6",
      agent.config_revision, context_json, revision,
      static_cast<std::int64_t>(context.context_truncated), base::now_rfc3339(clock), job.id));
  // `job` was read before the update, so one is added to match the attempt now stored.
  TP_TRY_STATUS(append_audit(db, job.workflow_id, caller, api::AuditAction::agent_retry, revision,
                             job_hash(job.id), attempt_details(job.attempt + 1, job.id), clock));
  TP_TRY_ASSIGN(const AgentJobRow queued, load_agent_job(db, job.id));
  TP_TRY_STATUS(sql::commit(transaction));
  return job_answer(queued);
}

ApiResult<json::Value> cancel_agent_job_body(base::SqliteConnection& db, const api::User& caller,
                                             std::int64_t job_id, std::int64_t expected_attempt,
                                             const base::Clock& clock) {
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  TP_TRY_STATUS(authorize_job_manager(caller, job));
  // Stricter than the retry: an older number is refused too, so nobody cancels a newer run than
  // the one they were looking at.
  if (expected_attempt != job.attempt) {
    return ApiError{409, "job_attempt_changed",
                    "This job has a different attempt. Refresh its status first."};
  }
  // A job that has already finished is left as it is and returned without an audit entry, so
  // cancelling twice succeeds.
  if (job.status == "queued" || job.status == "running") {
    TP_TRY_STATUS(sql::execute(
        db,
        "UPDATE agent_jobs SET status='cancelled',updated_at=?1,finished_at=?1,"
        "lease_expires_at=NULL,error_code='cancelled',error_message='Cancelled by a team member.' "
        "WHERE id=?2",
        base::now_rfc3339(clock), job.id));
    TP_TRY_STATUS(append_audit(db, job.workflow_id, caller, api::AuditAction::agent_cancel,
                               job.context_revision, job_hash(job.id),
                               attempt_details(job.attempt, job.id), clock));
  }
  TP_TRY_ASSIGN(const AgentJobRow after, load_agent_job(db, job.id));
  TP_TRY_STATUS(sql::commit(transaction));
  return job_answer(after);
}

}  // namespace tallyport::server
