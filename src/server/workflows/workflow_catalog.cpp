/*
 * Answers the list of workflows as JSON and creates new ones. The list is built in two passes: one
 * query gives the summaries, then each summary gets its pending publication request from a lookup
 * of its own. Creation does its existence check, insert, audit entry and answer inside one
 * transaction that commits last, so an error on the way returns before the commit.
 */
#include "server/workflows/workflow_catalog.h"

#include "base/digest.h"
#include "model/json_record.h"
#include "server/publication/publication_requests.h"
#include "server/store/audit.h"
#include "server/workflows/analysis_currency.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

// One row of the list query, without its pending request.
ApiResult<json::Value> read_workflow_summary_row(const base::SqliteStatement& row) {
  // SQLite lets a column hold values of other types than declared, so the types are checked before
  // the values are read. Column 4 is the result of `IS NOT NULL`, an integer 0 or 1, and column 5
  // is null for a workflow without a release.
  if (row.column_type(0) != base::SqliteType::text ||
      row.column_type(1) != base::SqliteType::text ||
      row.column_type(2) != base::SqliteType::integer ||
      row.column_type(3) != base::SqliteType::text ||
      row.column_type(4) != base::SqliteType::integer ||
      (!row.column_is_null(5) && row.column_type(5) != base::SqliteType::text)) {
    return ApiError::internal();
  }
  json::Value summary{json::Value::Object{}};
  summary.set("id", row.column_text(0));
  summary.set("name", row.column_text(1));
  summary.set("revision", json::Value::integer(row.column_int64(2)));
  summary.set("updated_at", row.column_text(3));
  summary.set("has_run", row.column_int64(4) != 0);
  summary.set("latest_release_id",
              row.column_is_null(5) ? json::Value() : json::Value(row.column_text(5)));
  return summary;
}

}  // namespace

ApiResult<json::Value> list_workflows(WorkflowContext& ctx) {
  // The subquery picks the release with the highest revision. Ordering by id after name keeps
  // workflows that share a name in a fixed order.
  auto query = ctx.db.prepare(
      "SELECT w.id,w.name,w.revision,w.updated_at,w.run_json IS NOT NULL,(SELECT r.id FROM "
      "releases r WHERE r.workflow_id=w.id ORDER BY r.revision DESC LIMIT 1) FROM workflows w "
      "ORDER BY w.name,w.id");
  if (!query) return ApiError::internal(query.error());
  json::Value::Array summaries;
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) break;
    auto summary = read_workflow_summary_row(*query);
    if (!summary) return std::move(summary).error();
    summaries.push_back(std::move(*summary));
  }
  // Runs once the list query has been stepped to its end, with one lookup per workflow: 20
  // workflows mean 20 calls.
  for (json::Value& summary : summaries) {
    const json::Value* id = summary.find("id");
    if (id == nullptr || !id->is_string()) return ApiError::internal();
    auto pending = pending_request_summary(ctx.db, id->as_string());
    if (!pending) return std::move(pending).error();
    summary.set("pending_publication_request", std::move(*pending));
  }
  json::Value answer{json::Value::Object{}};
  answer.set("workflows", std::move(summaries));
  return answer;
}

ApiResult<WorkflowDetail> create_workflow(WorkflowContext& ctx, const api::User& caller,
                                          const workflow::WorkflowConfig& config) {
  if (auto valid = validate_shared_workflow_config(config); !valid) {
    return std::move(valid).error();
  }
  // In a URL path these two are dot segments, which are removed when the path is resolved, so they
  // could not name a workflow there.
  if (config.id == "." || config.id == "..") {
    return ApiError::invalid_request("Choose a workflow ID other than '.' or '..'.");
  }
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // insert the same id between the existence check and the insert.
  auto transaction = api::sql_or_internal(
      base::SqliteTransaction::begin(ctx.db, base::TransactionMode::immediate));
  if (!transaction) return std::move(transaction).error();
  auto exists = api::sql_or_internal(workflow_exists(ctx.db, config.id));
  if (!exists) return std::move(exists).error();
  if (*exists) return ApiError(409, "workflow_exists", "A workflow with this ID already exists.");
  // Kept in a variable because the row stores this text and the audit entry gets its SHA-256; both
  // must come from the same bytes.
  const std::string config_json = model::to_compact(config);
  auto insert = ctx.db.prepare(
      "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
      "VALUES(?1,?2,1,?3,NULL,'{}',?4)");
  if (!insert) return ApiError::internal(insert.error());
  if (!insert->bind_all(config.id, config.name, config_json, base::now_rfc3339(ctx.clock))) {
    return ApiError::internal();
  }
  if (auto ran = insert->run(); !ran) return ApiError::internal(ran.error());
  json::Value details{json::Value::Object{}};
  details.set("workflow_id", config.id);
  if (auto audited = append_audit(ctx.db, config.id, caller, api::AuditAction::workflow_create, 1,
                                  base::sha256_hex(config_json), std::move(details), ctx.clock);
      !audited) {
    return std::move(audited).error();
  }
  // Mirrors the inserted row without loading it again: revision 1, no run and no decision actors.
  // A change to the insert's starting values has to be made here too.
  const SharedWorkflow created(ctx.executor, config, std::nullopt, 1, {});
  // Made before the commit, so that a failure to build the answer also leaves the workflow
  // uncreated.
  auto detail = workflow_detail(ctx.db, created, ctx.clock);
  if (!detail) return detail;
  if (auto failed = transaction->commit(); !failed) return ApiError::internal(failed.error());
  return detail;
}

}  // namespace tallyport::server
