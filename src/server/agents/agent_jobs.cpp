/*
 * Turns agent_jobs rows into `AgentJobRow` values and JSON, and holds the shared statements that
 * move open jobs to failed. Rows are read by column position, so the column lists in the header
 * and `from_row` form one contract. Nothing here runs on a timer: stale jobs are failed when a
 * caller runs the sweep, as the room listing does before it reads. No function here opens a
 * transaction, so a caller that needs several of these steps to hold together must open one
 * itself.
 */
#include "server/agents/agent_jobs.h"

#include <algorithm>
#include <vector>

#include "server/api/json_fields.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// SQLite does not confine an integer column to 0 and 1, so a stored 2 is reported as an internal
// error and the whole row fails to load, rather than being taken as true.
base::Result<bool> stored_flag(const base::SqliteStatement& row, int column) {
  TP_TRY_ASSIGN(const std::int64_t value, row.integer_at(column));
  if (value != 0 && value != 1) {
    return base::Error("Column " + std::to_string(column) + " is not 0 or 1",
                       base::ErrorKind::internal);
  }
  return value == 1;
}

}  // namespace

// The indexes follow the order of `kJobColumns`. `kPublicJobColumns` puts literals in the places
// of the context, token and claim id so the same numbers fit both lists. A column added in the
// middle shifts every later index: 17 is lease_expires_at, 18 is skipped, and 19 is created_at.
base::Result<AgentJobRow> AgentJobRow::from_row(const base::SqliteStatement& row) {
  AgentJobRow job;
  TP_TRY_ASSIGN(job.id, row.integer_at(0));
  TP_TRY_ASSIGN(job.agent_id, row.text_at(1));
  TP_TRY_ASSIGN(job.agent_name, row.text_at(2));
  TP_TRY_ASSIGN(job.kind, row.text_at(3));
  TP_TRY_ASSIGN(job.workflow_id, row.optional_text_at(4));
  TP_TRY_ASSIGN(job.trigger_message_id, row.integer_at(5));
  TP_TRY_ASSIGN(job.requester_id, row.text_at(6));
  TP_TRY_ASSIGN(job.requester_name, row.text_at(7));
  TP_TRY_ASSIGN(job.status, row.text_at(8));
  TP_TRY_ASSIGN(job.attempt, row.integer_at(9));
  TP_TRY_ASSIGN(job.config_revision, row.integer_at(10));
  TP_TRY_ASSIGN(job.context_json, row.text_at(11));
  TP_TRY_ASSIGN(job.context_revision, row.optional_integer_at(12));
  TP_TRY_ASSIGN(job.context_truncated, stored_flag(row, 13));
  TP_TRY_ASSIGN(job.reply_client_id, row.text_at(14));
  TP_TRY_ASSIGN(job.reply_message_id, row.optional_integer_at(15));
  TP_TRY_ASSIGN(job.lease_token, row.optional_text_at(16));
  TP_TRY_ASSIGN(job.lease_expires_at, row.optional_text_at(17));
  TP_TRY_ASSIGN(job.created_at, row.text_at(19));
  TP_TRY_ASSIGN(job.updated_at, row.text_at(20));
  TP_TRY_ASSIGN(job.started_at, row.optional_text_at(21));
  TP_TRY_ASSIGN(job.finished_at, row.optional_text_at(22));
  TP_TRY_ASSIGN(job.error_code, row.optional_text_at(23));
  TP_TRY_ASSIGN(job.error_message, row.optional_text_at(24));
  TP_TRY_ASSIGN(job.completion_hash, row.optional_text_at(25));
  return job;
}

json::Value AgentJobRow::to_json() const {
  json::Value out{json::Value::Object{}};
  out.set("agent_id", agent_id);
  out.set("agent_name", agent_name);
  out.set("attempt", json::Value::integer(attempt));
  out.set("context_revision", api::integer_or_null(context_revision));
  out.set("context_truncated", context_truncated);
  out.set("created_at", created_at);
  // The error code decides whether there is an error at all. With a code but no message, the
  // object is still sent, with a null message.
  if (error_code) {
    json::Value error{json::Value::Object{}};
    error.set("code", *error_code);
    error.set("message", api::text_or_null(error_message));
    out.set("error", std::move(error));
  } else {
    out.set("error", json::Value());
  }
  out.set("finished_at", api::text_or_null(finished_at));
  out.set("id", json::Value::integer(id));
  out.set("kind", kind);
  out.set("reply_message_id", api::integer_or_null(reply_message_id));
  json::Value requested_by{json::Value::Object{}};
  requested_by.set("id", requester_id);
  requested_by.set("name", requester_name);
  out.set("requested_by", std::move(requested_by));
  out.set("started_at", api::text_or_null(started_at));
  out.set("status", status);
  out.set("trigger_message_id", json::Value::integer(trigger_message_id));
  out.set("updated_at", updated_at);
  out.set("workflow_id", api::text_or_null(workflow_id));
  return out;
}

// Reads the full column list, including the stored context and lease token, which the worker
// routes need. Use `to_json` for anything shown to a user.
api::ApiResult<AgentJobRow> load_agent_job(base::SqliteConnection& db, std::int64_t id) {
  TP_TRY_ASSIGN(
      auto query,
      sql::query(db, "SELECT " + std::string(kJobColumns) + " FROM agent_jobs WHERE id=?1", id));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return api::ApiError::not_found();
  return api::sql_or_internal(AgentJobRow::from_row(query));
}

api::ApiResult<std::int64_t> read_agent_catalog_revision(base::SqliteConnection& db) {
  return sql::integer(db, "SELECT revision FROM agent_catalog WHERE id=1");
}

api::ApiResult<void> expire_stale_agent_jobs(base::SqliteConnection& db, const base::Clock& clock) {
  // The clock is read once, so the check and both updates judge staleness by the same moment.
  const base::Timestamp now = clock.now();
  const std::string now_text = base::format_rfc3339(now);
  // With the time at 12:15:00 the cutoff is 12:00:00: a job last updated at 11:59:59 expires, and
  // one updated at exactly 12:00:00 stays. The times are compared as text in SQL, so stored times
  // must come from the same formatter for the order to hold.
  const std::string cutoff =
      base::format_rfc3339(base::Timestamp{now.seconds - kQueuedJobExpirySeconds, now.nanos});
  // Most sweeps find nothing; a read settles that without taking the database's write lock.
  TP_TRY_ASSIGN(const std::int64_t stale,
                sql::integer(db,
                             "SELECT EXISTS(SELECT 1 FROM agent_jobs WHERE status='queued' AND "
                             "updated_at<?2) OR EXISTS(SELECT 1 FROM agent_jobs WHERE "
                             "status='running' AND lease_expires_at<=?1)",
                             now_text, cutoff));
  if (stale == 0) return {};
  // Age is measured from updated_at, not created_at, so an old job that was just retried gets its
  // full wait again.
  TP_TRY_STATUS(sql::execute(
      db,
      "UPDATE agent_jobs SET status='failed',updated_at=?1,finished_at=?1,"
      "error_code='queue_expired',error_message='This queued request expired before it could "
      "run. Retry explicitly if still needed.' WHERE status='queued' AND updated_at<?2",
      now_text, cutoff));
  // A lease ending exactly now counts as expired, unlike the queue cutoff. A NULL expiry never
  // satisfies the comparison, so such a row is left running. The token is kept, which lets the
  // failure route recognise a late report, and the attempt number does not change.
  return sql::execute(
      db,
      "UPDATE agent_jobs SET status='failed',updated_at=?1,finished_at=?1,"
      "error_code='execution_interrupted',error_message='The agent did not complete before its "
      "lease expired. It was not automatically retried.' WHERE status='running' AND "
      "lease_expires_at<=?1",
      now_text);
}

// Only the id of `job` is used; its status may be out of date, so the statement tests the stored
// one. A job that finished in the meantime keeps its result, and changing no row is still success.
// The lease token stays, because a repeated failure report is recognised by it.
api::ApiResult<void> fail_agent_job(base::SqliteConnection& db, const AgentJobRow& job,
                                    std::string_view code, std::string_view message,
                                    const base::Clock& clock) {
  return sql::execute(db,
                      "UPDATE agent_jobs SET status='failed',updated_at=?1,finished_at=?1,"
                      "error_code=?2,error_message=?3 WHERE id=?4 AND status IN "
                      "('queued','running')",
                      base::now_rfc3339(clock), code, message, job.id);
}

// One statement covers all the agent's open jobs, so they share a single finish time and error.
// Only the lease's expiry is cleared; the token remains on each row. Finished jobs keep their own
// outcome.
api::ApiResult<void> fail_open_jobs_of_agent(base::SqliteConnection& db, std::string_view agent_id,
                                             std::string_view code, std::string_view message,
                                             const base::Clock& clock) {
  return sql::execute(db,
                      "UPDATE agent_jobs SET status='failed',updated_at=?1,finished_at=?1,"
                      "error_code=?2,error_message=?3,lease_expires_at=NULL WHERE agent_id=?4 AND "
                      "status IN ('queued','running')",
                      base::now_rfc3339(clock), code, message, agent_id);
}

api::ApiResult<json::Value::Array> list_room_agent_jobs(base::SqliteConnection& db,
                                                        const RoomId& room,
                                                        const base::Clock& clock) {
  TP_TRY_STATUS(expire_stale_agent_jobs(db, clock));
  // The open jobs and the 25 last finished ones, read apart and put together in id order: one
  // statement with a compound IN list costs a millisecond even on an empty table.
  const std::string select = "SELECT " + std::string(kPublicJobColumns) + " FROM agent_jobs ";
  std::vector<AgentJobRow> jobs;
  // The two conditions are opposites, so no job is read twice. Only the finished ones are limited,
  // and the id breaks ties between jobs updated at the same time, which keeps the choice of 25
  // stable.
  for (const std::string& text :
       {select + "WHERE workflow_id IS ?1 AND status IN ('queued','running')",
        select + "WHERE workflow_id IS ?1 AND status NOT IN ('queued','running') ORDER BY "
                 "updated_at DESC,id DESC LIMIT 25"}) {
    // Both statements take the room as their one parameter, and `IS` makes a null room match rows
    // without a workflow.
    TP_TRY_ASSIGN(auto query, sql::query(db, text, room));
    for (;;) {
      TP_TRY_ASSIGN(const bool row, sql::step(query));
      if (!row) break;
      TP_TRY_ASSIGN(AgentJobRow job, api::sql_or_internal(AgentJobRow::from_row(query)));
      jobs.push_back(std::move(job));
    }
  }
  // The rows arrive as two runs, the second ordered by latest update, so they need one sort to
  // read as a single list.
  std::sort(jobs.begin(), jobs.end(),
            [](const AgentJobRow& a, const AgentJobRow& b) { return a.id < b.id; });
  if (jobs.size() > kRoomJobListLimit) jobs.resize(kRoomJobListLimit);
  json::Value::Array out;
  out.reserve(jobs.size());
  for (const AgentJobRow& job : jobs) out.push_back(job.to_json());
  return out;
}

api::ApiResult<void> authorize_job_manager(const api::User& caller, const AgentJobRow& job) {
  // Being human is required in both cases: an agent account is refused even if it holds the admin
  // role or its id equals the requester's.
  const bool allowed = caller.kind == api::AccountKind::human &&
                       (caller.id == job.requester_id || caller.role == api::TeamRole::admin);
  if (allowed) return {};
  return api::ApiError{403, "forbidden",
                       "Only the requesting human or an administrator can manage this job."};
}

}  // namespace tallyport::server
