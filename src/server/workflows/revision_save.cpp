#include "server/workflows/revision_save.h"

#include "base/digest.h"
#include "base/json/writer.h"
#include "model/json_record.h"
#include "server/publication/request_lifecycle.h"
#include "server/store/audit.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/publication_gate.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

std::string decision_actors_json(const std::map<std::string, std::string>& actors) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  w.begin_object();
  for (const auto& [indicator, user] : actors) {
    w.key(indicator);
    w.string(user);
  }
  w.end_object();
  return out;
}

std::string workflow_state_hash(const SharedWorkflow& workflow) {
  return workflow_state_hash(workflow, workflow.run() ? workflow.run_pieces() : nullptr);
}

std::string workflow_state_hash(const SharedWorkflow& workflow,
                                const std::shared_ptr<const RunTextPieces>& pieces) {
  std::string before = "{\"config\":";
  before += model::to_value_compact(workflow.config);
  before += ",\"decision_actors\":";
  before += *workflow.actors_text();
  before += ",\"run\":";
  // The run's pieces keep the digest's states after this same beginning.
  if (pieces) return pieces->sha256_hex(RunTextForm::value, before, "}");
  before += "null}";
  return base::sha256_hex(before);
}

ApiResult<void> save_workflow_revision(base::SqliteConnection& db, SharedWorkflow& workflow,
                                       const api::User& actor, api::AuditAction action,
                                       json::Value details, const base::Clock& clock,
                                       RunTextAfterSave after) {
  const std::string config_json = model::to_compact(workflow.config);
  SharedString taken;
  const std::string* run_json = nullptr;
  std::shared_ptr<const RunTextPieces> pieces;
  if (workflow.run()) {
    pieces = workflow.run_pieces();
    if (after == RunTextAfterSave::kept) {
      run_json = &workflow.run_text();
    } else {
      taken = workflow.take_run_text();
      run_json = taken.get();
    }
    workflow.saving_run_text(run_json->size());
  }
  const SharedString actors_json = workflow.actors_text();
  // While SQLite writes the row, the audit row's hash is worked out on the executor, and beside
  // it the run's digest and then what the answer that follows every save checks of the new state
  // (its candidate digest, gate and fingerprints), which the record's facts keep for it. The
  // hash reads only the configuration, the actors and the pieces; the checks read the record
  // and its facts, which nothing else touches until they are done. Their failures are the
  // answer's to report.
  base::Future<std::string> content_hash = base::submit(
      workflow.executor(), [&workflow, &pieces] { return workflow_state_hash(workflow, pieces); });
  base::Future<bool> checked = base::submit(workflow.executor(), [&workflow, &clock] {
    if (workflow.run()) (void)workflow.run_digest();
    (void)current_candidate_digest(workflow);
    (void)publication_gate_text(workflow, clock);
    (void)decision_fingerprints(workflow);
    return true;
  });
  auto update = db.prepare(
      "UPDATE workflows SET name=?1,revision=revision+1,config_json=?2,run_json=?3,actors_json=?4,"
      "updated_at=?5 WHERE id=?6 AND revision=?7");
  const std::string updated_at = base::now_rfc3339(clock);
  const auto wait = [&] {
    (void)checked.get();
    return content_hash.get();
  };
  if (!update) {
    (void)wait();
    return ApiError::internal(update.error());
  }
  const bool bound =
      update->bind_all(workflow.config.name, config_json) &&
      (run_json ? update->bind_unowned(3, *run_json) : update->bind(3, std::nullopt)) &&
      update->bind_unowned(4, *actors_json) && update->bind(5, updated_at) &&
      update->bind(6, workflow.config.id) && update->bind(7, workflow.revision);
  if (!bound) {
    (void)wait();
    return ApiError::internal();
  }
  auto ran = update->run();
  const std::string hash = wait();
  if (workflow.run()) workflow.saved_run_text();
  if (!ran) return ApiError::internal(ran.error());
  if (db.changes() != 1) return ApiError::revision_conflict_with(workflow.revision);
  // Kept for a release made ahead of its publication, which reads the run from it.
  if (taken) workflow.keep_saved_run_text(std::move(taken));
  workflow.revision += 1;
  workflow.saved_row(updated_at);
  if (auto audited = append_audit(db, workflow.config.id, actor, action, workflow.revision, hash,
                                  std::move(details), clock);
      !audited) {
    return audited;
  }
  return outdate_pending_request(db, workflow, actor, clock);
}

}  // namespace tallyport::server
