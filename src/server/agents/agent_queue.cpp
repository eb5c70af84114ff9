/*
 * Moves a queued agent job to its end: claimed under a lease, then completed with a chat reply or
 * recorded as failed. A claim writes a fresh lease token into the job, and the holder must present
 * that token to complete it or to record a failure. `recheck_agent_job` runs at the claim and
 * again at completion, since the agent or the requester may change while the work is under way.
 * The job row is the shared state: its status, lease token, claim id and completion hash let a
 * repeated claim or completion be recognised and answered without doing the work twice.
 */
#include "server/agents/agent_queue.h"

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/uuid.h"
#include "model/enums.h"
#include "server/api/json_fields.h"
#include "server/collaboration/chat_message.h"
#include "server/collaboration/chat_targets.h"
#include "server/collaboration/request_checks.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

// A wrong token, a job that is not running and a lease that has passed all get this one answer.
ApiError stale_lease() {
  return {409, "stale_lease", "This job lease is no longer active. Its answer was not posted."};
}

ApiError other_agents_job() { return {403, "forbidden", "This job belongs to another agent."}; }

// `where` becomes part of the SQL text and may carry ORDER BY and LIMIT; values belong in `args`,
// which are bound. Only the first row is read, and no row is a normal result.
ApiResult<std::optional<AgentJobRow>> find_job(base::SqliteConnection& db, std::string_view where,
                                               const auto&... args) {
  TP_TRY_ASSIGN(auto query, sql::query(db,
                                       "SELECT " + std::string(kJobColumns) +
                                           " FROM agent_jobs WHERE " + std::string(where),
                                       args...));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return std::optional<AgentJobRow>();
  TP_TRY_ASSIGN(AgentJobRow job, api::sql_or_internal(AgentJobRow::from_row(query)));
  return std::optional<AgentJobRow>(std::move(job));
}

// The audit rows of a job name it by its id in decimal digits.
std::string queued_job_hash(std::int64_t id) { return base::sha256_hex(std::to_string(id)); }

// None means the message has no indicator. A missing message is an internal error instead, because
// a job's trigger message is expected to exist.
ApiResult<std::optional<std::string>> message_indicator_json(base::SqliteConnection& db,
                                                             std::int64_t message_id) {
  TP_TRY_ASSIGN(auto query,
                sql::query(db, "SELECT indicator_json FROM chat_messages WHERE id=?1", message_id));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return ApiError::internal();
  return sql::optional_text_at(query, 0);
}

// Shared by the first completion and its repeats. The job must be read after it was marked
// succeeded, since an earlier copy has no reply id and ends in the internal error.
ApiResult<json::Value> completion_answer(base::SqliteConnection& db, bool deduplicated,
                                         const AgentJobRow& job) {
  if (!job.reply_message_id) return ApiError::internal();
  TP_TRY_ASSIGN(json::Value message, load_chat_message(db, *job.reply_message_id));
  json::Value answer{json::Value::Object{}};
  answer.set("deduplicated", deduplicated);
  answer.set("job", job.to_json());
  answer.set("message", std::move(message));
  return answer;
}

}  // namespace

// The first failed test decides the error, and callers store its code and message on the job. A
// job queued at revision 3 is refused once the agent is at 4, even if the agent is enabled. A
// revoked requester is already stopped by `load_active_user`; the test after it covers agent
// accounts and feed readers.
ApiResult<AgentRow> recheck_agent_job(base::SqliteConnection& db, const AgentJobRow& job) {
  TP_TRY_ASSIGN(AgentRow agent, load_agent(db, job.agent_id));
  TP_TRY_STATUS(ensure_agent_available(agent));
  if (agent.config_revision != job.config_revision) {
    return ApiError{409, "agent_reconfigured",
                    "This agent's configuration changed. Review it before retrying."};
  }
  TP_TRY_ASSIGN(const api::User requester, load_active_user(db, job.requester_id));
  if (requester.kind != api::AccountKind::human || requester.role == api::TeamRole::feed_reader) {
    return ApiError{403, "requester_unavailable",
                    "The requester no longer has access to this workbench."};
  }
  return agent;
}

ApiResult<void> check_job_lease(const AgentJobRow& job, std::string_view lease_token,
                                const base::Clock& clock) {
  // The four conditions must hold together. The expiry has to be strictly later than now, so a
  // lease ending exactly now has passed.
  const bool held = job.lease_token && *job.lease_token == lease_token && job.status == "running" &&
                    job.lease_expires_at && *job.lease_expires_at > base::now_rfc3339(clock);
  if (held) return {};
  return stale_lease();
}

// Answers a repeated claim with its earlier job, or else takes the oldest queued job that passes
// the re-check. The immediate transaction keeps two claimants from taking the same job.
ApiResult<std::optional<AgentJobRow>> claim_agent_job(base::SqliteConnection& db,
                                                      const Claimant& claimant,
                                                      const base::Clock& clock) {
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  // Expiry comes first so that the lookups below see the jobs' states after it.
  TP_TRY_STATUS(expire_stale_agent_jobs(db, clock));
  // A worker that lost the reply to its claim can send the same claim id and get the same job,
  // with its lease as it was and not extended. This applies only when both ids are given, so the
  // managed runner skips it.
  if (claimant.agent_id && claimant.claim_id) {
    TP_TRY_ASSIGN(
        const std::optional<AgentJobRow> earlier,
        find_job(db, "agent_id=?1 AND claim_id=?2", *claimant.agent_id, *claimant.claim_id));
    if (earlier) {
      TP_TRY_STATUS(recheck_agent_job(db, *earlier));
      if (earlier->status != "running" && earlier->status != "succeeded") {
        return ApiError{409, "claim_finished",
                        "This claim is no longer active. Use a new claim ID to request other "
                        "work."};
      }
      // Nothing was claimed on this path, but the commit keeps what the expiry step wrote.
      TP_TRY_STATUS(sql::commit(transaction));
      return earlier;
    }
  }
  // Each round takes the lowest queued id. If jobs 7 and 8 fail the re-check and 9 passes, 7 and 8
  // are failed and 9 is claimed. This relies on `fail_agent_job` taking a job out of 'queued', or
  // the same id would return each round. The bound limits the work of one call; after 100 refused
  // jobs it answers none and a later claim goes on.
  for (int round = 0; round < kClaimCandidates; ++round) {
    // An external agent sees only its own jobs, while the runner takes those of all managed agents
    // in id order.
    ApiResult<std::optional<AgentJobRow>> candidate =
        claimant.agent_id
            ? find_job(db,
                       "status='queued' AND agent_id=?1 AND kind='external' ORDER BY id LIMIT 1",
                       *claimant.agent_id)
            : find_job(db, "status='queued' AND kind='managed' ORDER BY id LIMIT 1");
    if (!candidate) return std::move(candidate).error();
    if (!*candidate) break;
    const AgentJobRow& job = **candidate;
    if (auto checked = recheck_agent_job(db, job); !checked) {
      TP_TRY_STATUS(fail_agent_job(db, job, checked.error().code, checked.error().message, clock));
      continue;
    }
    // One clock reading serves both times, so a claim at 10:00:00 expires at exactly 10:02:00.
    const base::Timestamp now = clock.now();
    // The status test in WHERE lets only a still queued job start. For the runner `claim_id` is
    // none.
    TP_TRY_STATUS(sql::execute(
        db,
        "UPDATE agent_jobs SET status='running',updated_at=?1,started_at=?1,lease_token=?2,"
        "lease_expires_at=?3,claim_id=?4 WHERE id=?5 AND status='queued'",
        base::format_rfc3339(now), base::new_uuid(),
        base::format_rfc3339(base::Timestamp{now.seconds + kLeaseSeconds, now.nanos}),
        claimant.claim_id, job.id));
    // The new lease token exists only in the row, so the job is read back to hand it to the
    // claimant.
    TP_TRY_ASSIGN(AgentJobRow claimed, load_agent_job(db, job.id));
    TP_TRY_STATUS(sql::commit(transaction));
    return std::optional<AgentJobRow>(std::move(claimed));
  }
  // Candidates failed in the loop must be stored even when no job was claimed.
  TP_TRY_STATUS(sql::commit(transaction));
  return std::optional<AgentJobRow>();
}

// Posts the answer, marks the job succeeded and writes both audit rows in one transaction.
// Repeating the call with the same token and text returns the first reply instead of posting
// again.
ApiResult<json::Value> complete_agent_job(base::SqliteConnection& db, std::int64_t job_id,
                                          std::string_view lease_token,
                                          const std::optional<std::string>& assignee,
                                          const ChatCompletion& completion,
                                          const base::Clock& clock) {
  // Trimmed before the check and the hash, so a repeat that differs only in outer whitespace still
  // counts as the same answer.
  const std::string text(base::trim(completion.text));
  if (!is_valid_chat_text(text)) {
    return ApiError::invalid_request(base::out_of_range_text(
        "Agent answers", 1, 4000, "characters without unsupported controls"));
  }
  const std::string hash = base::sha256_hex(text);
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  if (assignee && *assignee != job.agent_id) return other_agents_job();
  // This must come before the lease test, which accepts only running jobs and would turn a
  // repeated completion away as stale. The update below leaves the lease token in the row, so it
  // can still be matched here. The same token with a different text is a conflict.
  if (job.status == "succeeded" && job.lease_token && *job.lease_token == lease_token) {
    if (job.completion_hash != hash) {
      return ApiError{409, "completion_changed",
                      "This job already has a different completed answer."};
    }
    return completion_answer(db, true, job);
  }
  TP_TRY_STATUS(check_job_lease(job, lease_token, clock));
  auto checked = recheck_agent_job(db, job);
  // The failure is committed before the error is returned; otherwise it would be lost with the
  // transaction and the job would stay running.
  if (!checked) {
    TP_TRY_STATUS(fail_agent_job(db, job, checked.error().code, checked.error().message, clock));
    TP_TRY_STATUS(sql::commit(transaction));
    return std::move(checked).error();
  }
  const AgentRow& agent = *checked;
  TP_TRY_ASSIGN(const api::User account, load_active_user(db, job.agent_id));
  const std::string now = base::now_rfc3339(clock);
  json::Value marker{json::Value::Object{}};
  marker.set("agent_id", job.agent_id);
  marker.set("context_revision", api::integer_or_null(job.context_revision));
  marker.set("job_id", json::Value::integer(job.id));
  marker.set("kind", job.kind);
  // The re-check has just matched the revisions, so the agent's model is the one configured when
  // the job was queued. External jobs get null.
  marker.set("model", job.kind == "managed" ? api::text_or_null(agent.model) : json::Value());
  marker.set("triggered_by", job.requester_id);
  marker.set("truncated", completion.truncated);
  // The reply carries the same indicator as the message that asked for it.
  TP_TRY_ASSIGN(const std::optional<std::string> indicator,
                message_indicator_json(db, job.trigger_message_id));
  // The client id was fixed when the job was queued, so it stays the same however often completion
  // is tried. The mentions are an empty list.
  TP_TRY_STATUS(sql::execute(
      db,
      "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
      "created_at,indicator_json,reply_to,request_hash,actor_kind,mentions_json,agent_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'[]',?11)",
      job.reply_client_id, job.workflow_id, account.id, account.name, text, now, indicator,
      job.trigger_message_id, hash, model::as_text(account.kind), json::to_compact(marker)));
  // Read at once, because another insert on this connection would change the value.
  TP_TRY_ASSIGN(const std::int64_t message_id, sql::integer(db, "SELECT last_insert_rowid()"));
  TP_TRY_STATUS(record_message_targets(db, message_id, job.workflow_id,
                                       json::Value{json::Value::Array{}}, job.trigger_message_id));
  // The stored hash is what a repeated completion is compared with.
  TP_TRY_STATUS(sql::execute(
      db,
      "UPDATE agent_jobs SET status='succeeded',updated_at=?1,finished_at=?1,reply_message_id=?2,"
      "completion_hash=?3,error_code=NULL,error_message=NULL WHERE id=?4",
      now, message_id, hash, job.id));
  json::Value message_details{json::Value::Object{}};
  message_details.set("agent_job_id", json::Value::integer(job.id));
  message_details.set("message_id", json::Value::integer(message_id));
  message_details.set("reply_to", json::Value::integer(job.trigger_message_id));
  message_details.set("triggered_by", job.requester_id);
  // Two audit rows follow, one for the chat message and one for the finished job, and both carry
  // the hash of the answer text.
  TP_TRY_STATUS(append_audit(db, job.workflow_id, account, api::AuditAction::chat_message,
                             job.context_revision, hash, std::move(message_details), clock));
  json::Value complete_details{json::Value::Object{}};
  complete_details.set("attempt", json::Value::integer(job.attempt));
  complete_details.set("job_id", json::Value::integer(job.id));
  complete_details.set("message_id", json::Value::integer(message_id));
  complete_details.set("truncated", completion.truncated);
  TP_TRY_STATUS(append_audit(db, job.workflow_id, account, api::AuditAction::agent_complete,
                             job.context_revision, hash, std::move(complete_details), clock));
  TP_TRY_ASSIGN(const AgentJobRow done, load_agent_job(db, job.id));
  TP_TRY_ASSIGN(json::Value answer, completion_answer(db, false, done));
  TP_TRY_STATUS(sql::commit(transaction));
  return answer;
}

// The lease is tested first, so a runner whose lease has passed cannot fail the job. The failure
// and its audit row are committed together.
ApiResult<void> record_managed_job_failure(base::SqliteConnection& db, std::int64_t job_id,
                                           std::string_view lease_token, std::string_view code,
                                           std::string_view message, const base::Clock& clock) {
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  TP_TRY_STATUS(check_job_lease(job, lease_token, clock));
  TP_TRY_STATUS(fail_agent_job(db, job, code, message, clock));
  TP_TRY_ASSIGN(const api::User account, load_active_user(db, job.agent_id));
  json::Value details{json::Value::Object{}};
  details.set("attempt", json::Value::integer(job.attempt));
  details.set("code", std::string(code));
  details.set("job_id", json::Value::integer(job.id));
  // There is no answer text to hash here, so the audit row carries the hash of the job id.
  TP_TRY_STATUS(append_audit(db, job.workflow_id, account, api::AuditAction::agent_fail,
                             job.context_revision, queued_job_hash(job.id), std::move(details),
                             clock));
  return sql::commit(transaction);
}

}  // namespace tallyport::server
