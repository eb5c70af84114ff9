/*
 * Keeps the enrichment job of each workflow as one row of workflow_enrichment and moves it from
 * running to succeeded or failed. A start checks the selection, then overwrites the workflow's row
 * inside the transaction its caller has open. The finish opens its own transaction and closes the
 * row if that same job is still running there, so a late worker cannot overwrite a newer job. The
 * repair closes a running row without asking which job it belongs to, and therefore relies on its
 * caller knowing that no worker is left. The status read joins the row with the workflow's present
 * revision to tell whether the result is out of date.
 */
#include "server/intel/enrichment_jobs.h"

#include <set>

#include "base/range_text.h"
#include "base/utf8.h"
#include "server/store/audit.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

// The first `limit` characters (code points) of a text; a shorter text whole.
std::string first_code_points(const std::string& text, std::size_t limit) {
  // A byte offset that moves one whole character per round, so the cut never splits a multi-byte
  // one: with limit 2, "aéb" takes pos from 0 to 1 to 3 and yields "aé".
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
    (void)base::utf8_next(text, pos);
  }
  return text.substr(0, pos);
}

// The outcome as the row stores it: a succeeded job has a report and no error, a failed one an
// error and no report.
struct FinishColumns {
  std::string status;
  std::optional<std::string> report_json;
  std::optional<std::string> error_message;
};

FinishColumns finish_columns(const EnrichmentOutcome& outcome) {
  if (const auto* report = std::get_if<model::ReputationReport>(&outcome)) {
    std::string text;
    report->write_json(text);
    return {"succeeded", std::move(text), std::nullopt};
  }
  // The message can come from the lookups, so its length is bounded before it is stored.
  return {"failed", std::nullopt,
          first_code_points(std::get<std::string>(outcome), kMaxEnrichmentErrorChars)};
}

// Keeps an absent text apart from an empty one, which stays a string in the answer.
json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

ApiResult<void> validate_enrichment_selection(const model::Review& review,
                                              const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > kMaxEnrichmentSelection) {
    return ApiError::invalid_request(base::out_of_range_text(
        "The number of indicators selected for enrichment", 1, kMaxEnrichmentSelection));
  }
  // The set serves both checks below: it shrinks when an id repeats, as {a, a, b} gives 2 entries
  // for 3 ids, and it spares a scan of the ids for each indicator.
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  if (wanted.size() < ids.size()) {
    return ApiError::invalid_request("Select each indicator only once.");
  }
  // Counts matches instead of naming the missing id: ids {a, x} against a review of a and b give
  // 1, not 2, and are refused. Duplicates must be ruled out first, or {a, a} would be refused here
  // with the wrong reason.
  std::size_t present = 0;
  for (const model::Indicator& indicator : review.indicators) {
    if (wanted.contains(indicator.id)) ++present;
  }
  if (present != ids.size()) {
    return ApiError::invalid_request(
        "An indicator is not present in this workflow's current review.");
  }
  return {};
}

ApiResult<std::string> review_json_sha256(const model::Review& review) {
  return model::review_write_io(review);
}

// Begins no transaction of its own; the caller wraps it together with the audit entry, so that
// neither is kept without the other.
ApiResult<void> write_running_enrichment_job(base::SqliteConnection& db, const api::User& actor,
                                             const StartedEnrichmentRow& row) {
  // The conflict clause needs workflow_id to be unique in the table. A new start replaces the
  // previous job and clears its finish time, report and error, so an old result never shows beside
  // a running status.
  auto statement = db.prepare(
      "INSERT INTO workflow_enrichment(workflow_id,job_id,actor_id,actor_name,review_sha256,"
      "review_revision,status,requested_at,finished_at,report_json,error_message) "
      "VALUES(?1,?2,?3,?4,?5,?6,'running',?7,NULL,NULL,NULL) "
      "ON CONFLICT(workflow_id) DO UPDATE SET job_id=excluded.job_id,actor_id=excluded.actor_id,"
      "actor_name=excluded.actor_name,review_sha256=excluded.review_sha256,"
      "review_revision=excluded.review_revision,status='running',"
      "requested_at=excluded.requested_at,finished_at=NULL,report_json=NULL,error_message=NULL");
  if (!statement) return ApiError::internal(statement.error());
  if (!statement->bind_all(row.workflow_id, row.job_id, actor.id, actor.name, row.review_sha256,
                           row.review_revision, row.requested_at)) {
    return ApiError::internal();
  }
  return api::sql_or_internal(statement->run());
}

ApiResult<void> finish_enrichment_job(base::SqliteConnection& db, std::string_view workflow_id,
                                      std::string_view job_id, const api::User& actor,
                                      std::string_view review_sha256,
                                      const EnrichmentOutcome& outcome, const base::Clock& clock) {
  // Worked out before the transaction begins, so writing out a large report does not lengthen the
  // time the database is locked.
  const FinishColumns columns = finish_columns(outcome);
  // Taking the write lock at the start puts the status change and its audit entry in one unit.
  auto transaction =
      api::sql_or_internal(base::SqliteTransaction::begin(db, base::TransactionMode::immediate));
  if (!transaction) return std::move(transaction).error();
  const std::string finished_at = base::now_rfc3339(clock);
  // Matching the job id as well as the status protects later work: if job A was failed by a repair
  // and job B then started, A's late finish matches no row and B keeps running.
  auto update = db.prepare(
      "UPDATE workflow_enrichment SET status=?1,finished_at=?2,report_json=?3,error_message=?4 "
      "WHERE workflow_id=?5 AND job_id=?6 AND status='running'");
  if (!update) return ApiError::internal(update.error());
  if (!update->bind_all(columns.status, finished_at, columns.report_json, columns.error_message,
                        workflow_id, job_id))
    return ApiError::internal();
  if (auto ran = update->run(); !ran) return ApiError::internal(ran.error());
  // A row that was repaired, failed by a restart or taken over by a later start stays as it
  // is; the transaction rolls back on the way out.
  if (db.changes() != 1) return {};
  json::Value details{json::Value::Object{}};
  details.set("advisory_only", true);
  details.set("job_id", std::string(job_id));
  details.set("status", columns.status);
  // A failure here returns before the commit, so the status change is undone too and the row is
  // still running.
  if (auto audited =
          append_audit(db, std::string(workflow_id), actor, api::AuditAction::enrichment_complete,
                       std::nullopt, std::string(review_sha256), std::move(details), clock);
      !audited) {
    return audited;
  }
  return api::sql_or_internal(transaction->commit());
}

// Call it only when no worker can still finish the job, as the status route does after finding the
// permit free. Failing a live job would make its own finish match nothing and lose its report.
// Having no running row to change is a success.
ApiResult<void> fail_interrupted_enrichment(base::SqliteConnection& db,
                                            std::string_view workflow_id,
                                            const base::Clock& clock) {
  auto repair = db.prepare(
      "UPDATE workflow_enrichment SET status='failed',finished_at=?1,"
      "error_message='The enrichment worker was interrupted.' "
      "WHERE workflow_id=?2 AND status='running'");
  if (!repair || !repair->bind_all(base::now_rfc3339(clock), workflow_id)) {
    return ApiError::internal();
  }
  return api::sql_or_internal(repair->run());
}

ApiResult<json::Value> workflow_enrichment_status(base::SqliteConnection& db,
                                                  std::string_view workflow_id,
                                                  const std::vector<std::string>& providers) {
  // Read first, so an unknown workflow is answered as not found, while a known one without a job
  // still gets an answer.
  auto revision_query = db.prepare("SELECT revision FROM workflows WHERE id=?1");
  if (!revision_query) return ApiError::internal(revision_query.error());
  if (!revision_query->bind_all(workflow_id)) return ApiError::internal();
  auto found = revision_query->step();
  if (!found) return ApiError::internal(found.error());
  if (!*found) return ApiError::not_found();
  auto revision = api::sql_or_internal(revision_query->integer_at(0));
  if (!revision) return std::move(revision).error();

  auto row = db.prepare(
      "SELECT job_id,actor_name,review_sha256,review_revision,status,requested_at,finished_at,"
      "report_json,error_message FROM workflow_enrichment WHERE workflow_id=?1");
  if (!row) return ApiError::internal(row.error());
  if (!row->bind_all(workflow_id)) return ApiError::internal();
  auto has_row = row->step();
  if (!has_row) return ApiError::internal(has_row.error());

  // Left as a default value when the workflow has never had an enrichment job.
  json::Value job;
  if (*has_row) {
    auto job_id = row->text_at(0);
    auto actor_name = row->text_at(1);
    auto review_sha256 = row->text_at(2);
    auto review_revision = row->integer_at(3);
    auto status = row->text_at(4);
    auto requested_at = row->text_at(5);
    // These three columns may be NULL, as they are while a job runs; the check below refuses
    // failed reads, not NULLs.
    auto finished_at = row->optional_text_at(6);
    auto report_json = row->optional_text_at(7);
    auto error_message = row->optional_text_at(8);
    if (!job_id || !actor_name || !review_sha256 || !review_revision || !status || !requested_at ||
        !finished_at || !report_json || !error_message) {
      return ApiError::internal();
    }
    json::Value report;
    // The stored text is parsed and built anew rather than passed through, so a report that does
    // not parse fails the whole answer with an error naming its table, column and row.
    if (*report_json) {
      auto parsed = model::parse_reputation_report(**report_json);
      if (!parsed) {
        return api::unreadable_document_answer("workflow_enrichment", "report_json",
                                               api::row_key("workflow_id", workflow_id));
      }
      report = parsed->to_json_value();
    }
    job = json::Value(json::Value::Object{});
    job.set("actor_name", std::move(*actor_name));
    job.set("error", optional_text_value(*error_message));
    job.set("finished_at", optional_text_value(*finished_at));
    job.set("id", std::move(*job_id));
    job.set("report", std::move(report));
    job.set("requested_at", std::move(*requested_at));
    job.set("review_revision", json::Value::integer(*review_revision));
    job.set("review_sha256", std::move(*review_sha256));
    // Compares the revision the job started from with the present one: a job started at revision 4
    // is stale once the workflow is at 5, though its report is still returned.
    job.set("stale", *review_revision != *revision);
    job.set("status", std::move(*status));
  }
  // The providers configured at the time of this read, which may differ from those the job used.
  json::Value::Array names;
  for (const std::string& name : providers) names.emplace_back(name);
  json::Value answer{json::Value::Object{}};
  answer.set("job", std::move(job));
  answer.set("providers", json::Value(std::move(names)));
  answer.set("workflow_id", std::string(workflow_id));
  return answer;
}

}  // namespace tallyport::server
