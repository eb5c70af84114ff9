/*
 * Handles the chat side of an agent request: it resolves mentions, limits the pending jobs, queues
 * a job for a trigger message and finds that job again. `request_agent_reply` first checks the
 * requester and the queue, then freezes the agent's context and revision into a job row, links the
 * message to the job and writes the audit row. It opens no transaction of its own, so these writes
 * stand or fall together only inside one that the caller holds. The trigger message must already
 * be stored, because it is updated here by its id.
 */
#include "server/agents/agent_requests.h"

#include <set>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/uuid.h"
#include "model/enums.h"
#include "server/agents/agent_context.h"
#include "server/agents/agent_jobs.h"
#include "server/agents/agent_records.h"
#include "server/api/json_fields.h"
#include "server/collaboration/request_checks.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// Too many mentions and repeated ones get the same text, which names both rules.
api::ApiError mention_refusal() {
  return api::ApiError::invalid_request("Mention at most 20 distinct active team members.");
}

}  // namespace

// Gives one entry with kind, name and id for each user id, in the order given. The first id that
// fails a check refuses the whole list.
api::ApiResult<json::Value> resolve_chat_mentions(base::SqliteConnection& db,
                                                  const std::vector<std::string>& user_ids) {
  json::Value out{json::Value::Array{}};
  if (user_ids.empty()) return out;
  if (user_ids.size() > kMaxMentions) return mention_refusal();
  // A set drops repeats, so three ids with one given twice leave two, and the sizes differ.
  if (std::set<std::string>(user_ids.begin(), user_ids.end()).size() != user_ids.size()) {
    return mention_refusal();
  }
  for (const std::string& id : user_ids) {
    TP_TRY_STATUS(require_canonical_uuid(id, "Mentioned user ID"));
    // Revoked and unknown accounts end here with a 404.
    TP_TRY_ASSIGN(const api::User member, load_active_user(db, id));
    if (member.role == api::TeamRole::feed_reader) {
      return api::ApiError::invalid_request(
          "Feed-only credentials cannot be mentioned as interactive team members.");
    }
    // An account that is not a person must also have an agent row that is enabled; being active as
    // an account is not enough.
    if (member.kind != api::AccountKind::human) {
      TP_TRY_ASSIGN(const AgentRow agent, load_agent(db, id));
      TP_TRY_STATUS(ensure_agent_available(agent));
    }
    json::Value entry{json::Value::Object{}};
    entry.set("kind", model::as_text(member.kind));
    entry.set("name", member.name);
    entry.set("user_id", member.id);
    out.push_back(std::move(entry));
  }
  return out;
}

// Counts queued and running jobs in one pass for the team, the agent and the requester. Finished
// jobs do not count.
api::ApiResult<void> check_agent_capacity(base::SqliteConnection& db, const std::string& agent_id,
                                          const std::string& requester_id) {
  // Each comparison yields 1 or 0, so SUM counts the matching rows. Over no rows SUM gives NULL,
  // which COALESCE turns into 0 for an empty queue.
  TP_TRY_ASSIGN(auto counts,
                sql::query(db,
                           "SELECT COUNT(*),COALESCE(SUM(agent_id=?1),0),"
                           "COALESCE(SUM(requester_id=?2),0) FROM agent_jobs WHERE status IN "
                           "('queued','running')",
                           agent_id, requester_id));
  TP_TRY_ASSIGN(const bool row, sql::step(counts));
  if (!row) return api::ApiError::internal();
  TP_TRY_ASSIGN(const std::int64_t team, sql::integer_at(counts, 0));
  TP_TRY_ASSIGN(const std::int64_t agent, sql::integer_at(counts, 1));
  TP_TRY_ASSIGN(const std::int64_t member, sql::integer_at(counts, 2));
  // The new job is not in the table yet, so reaching a limit already refuses it: with a limit of
  // 5, four pending jobs allow a fifth and five do not.
  if (team >= kPendingJobsTeam || agent >= kPendingJobsAgent || member >= kPendingJobsMember) {
    return api::ApiError{429, "agent_queue_full",
                         "Agent capacity is busy: at most 100 team, 10 agent, and 5 personal "
                         "pending jobs. Wait or cancel an unused request."};
  }
  return {};
}

api::ApiResult<json::Value> request_agent_reply(base::SqliteConnection& db,
                                                const api::User& requester,
                                                const std::string& agent_id,
                                                std::int64_t trigger_message_id, const RoomId& room,
                                                std::optional<std::int64_t> revision,
                                                const base::Clock& clock) {
  // Agents cannot ask other agents, which keeps one agent's reply from starting another job.
  if (requester.kind != api::AccountKind::human) {
    return api::ApiError{403, "human_required",
                         "Only a human team member can request an agent response."};
  }
  TP_TRY_STATUS(require_canonical_uuid(agent_id, "Agent ID"));
  // Expiry runs before the count so that jobs whose lease has passed need not fill the capacity.
  TP_TRY_STATUS(expire_stale_agent_jobs(db, clock));
  TP_TRY_STATUS(check_agent_capacity(db, agent_id, requester.id));
  TP_TRY_ASSIGN(const AgentRow agent, load_agent(db, agent_id));
  TP_TRY_STATUS(ensure_agent_available(agent));
  // The context is built once and stored with the job, so the worker gets the state at the time of
  // the request and not what the room holds later.
  TP_TRY_ASSIGN(const api::ContextSnapshot context,
                build_agent_context(db, agent, trigger_message_id, room, revision));
  const std::string now = base::now_rfc3339(clock);
  TP_TRY_ASSIGN(const std::string context_json, context_to_json_or_internal(context));
  // The agent's revision is copied into the job; the claim and the completion compare it with the
  // current one and refuse the job if it has moved. The new UUID becomes the client id of the
  // later reply. Attempts start at 1, and ?13 fills both timestamps.
  TP_TRY_STATUS(
      sql::execute(db,
                   "INSERT INTO agent_jobs(agent_id,agent_name,kind,workflow_id,trigger_message_id,"
                   "requester_id,requester_name,status,attempt,config_revision,context_json,"
                   "context_revision,context_truncated,reply_client_id,created_at,updated_at) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7,'queued',1,?8,?9,?10,?11,?12,?13,?13)",
                   agent.user_id, agent.name, agent.kind, room, trigger_message_id, requester.id,
                   requester.name, agent.config_revision, context_json, revision,
                   static_cast<std::int64_t>(context.context_truncated), base::new_uuid(), now));
  // Must directly follow the insert, since `last_insert_rowid()` reports the latest insert on this
  // connection.
  TP_TRY_ASSIGN(const std::int64_t job_id, sql::integer(db, "SELECT last_insert_rowid()"));
  TP_TRY_ASSIGN(const AgentJobRow job, load_agent_job(db, job_id));
  json::Value request{json::Value::Object{}};
  request.set("agent_id", agent_id);
  request.set("job_id", json::Value::integer(job_id));
  // Links the trigger message to its job, so a reader of the message can tell which agent was
  // asked.
  TP_TRY_STATUS(sql::execute(db, "UPDATE chat_messages SET agent_request_json=?1 WHERE id=?2",
                             json::to_compact(request), trigger_message_id));
  json::Value details{json::Value::Object{}};
  details.set("agent_id", agent_id);
  details.set("context_revision", api::integer_or_null(revision));
  details.set("context_truncated", context.context_truncated);
  details.set("job_id", json::Value::integer(job_id));
  details.set("trigger_message_id", json::Value::integer(trigger_message_id));
  // The audit row holds a hash of the exact context text that was stored, not the text itself.
  TP_TRY_STATUS(append_audit(db, room, requester, api::AuditAction::agent_request, revision,
                             base::sha256_hex(context_json), std::move(details), clock));
  return job.to_json();
}

// A message that asked no agent is a normal case and gives JSON null, not an error. One row is
// read.
api::ApiResult<json::Value> find_job_by_trigger_message(base::SqliteConnection& db,
                                                        std::int64_t message_id) {
  TP_TRY_ASSIGN(auto query, sql::query(db,
                                       "SELECT " + std::string(kJobColumns) +
                                           " FROM agent_jobs WHERE trigger_message_id=?1",
                                       message_id));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return json::Value();
  TP_TRY_ASSIGN(const AgentJobRow job, api::sql_or_internal(AgentJobRow::from_row(query)));
  return job.to_json();
}

}  // namespace tallyport::server
