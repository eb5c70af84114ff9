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

namespace {

std::string make_run_value_text(const SharedWorkflow& workflow) {
  // As long as the run's compact text, whose members it reorders.
  return model::to_value_compact(*workflow.run(), workflow.text_size_hint(), &workflow.executor());
}

}  // namespace

SharedText run_value_text(const SharedWorkflow& workflow) {
  RunFacts& facts = workflow.facts().run(workflow.run_digest());
  if (!facts.value_text) {
    facts.value_text = std::make_shared<const std::string>(make_run_value_text(workflow));
  }
  return facts.value_text;
}

RunValueTextAhead::RunValueTextAhead(const SharedWorkflow& workflow) : workflow_(workflow) {
  if (workflow.run() && !workflow.facts().run(workflow.run_digest()).value_text) {
    made_ =
        base::submit(workflow.executor(), [&workflow] { return make_run_value_text(workflow); });
  }
}

SharedText RunValueTextAhead::take() {
  if (made_.valid()) {
    workflow_.facts().run(workflow_.run_digest()).value_text =
        std::make_shared<const std::string>(made_.get());
  }
  return run_value_text(workflow_);
}

std::string workflow_state_hash(const SharedWorkflow& workflow) {
  base::Sha256 digest;
  digest.update("{\"config\":");
  digest.update(model::to_value_compact(workflow.config));
  digest.update(",\"decision_actors\":");
  digest.update(decision_actors_json(workflow.decision_actors));
  digest.update(",\"run\":");
  if (workflow.run()) {
    digest.update(*run_value_text(workflow));
  } else {
    digest.update("null");
  }
  digest.update("}");
  return digest.finish_hex();
}

ApiResult<void> save_workflow_revision(base::SqliteConnection& db, SharedWorkflow& workflow,
                                       const api::User& actor, std::string_view action,
                                       json::Value details, const base::Clock& clock,
                                       RunTextAfterSave after) {
  const std::string config_json = model::to_compact(workflow.config);
  SharedText taken;
  const std::string* run_json = nullptr;
  if (workflow.run()) {
    if (after == RunTextAfterSave::kept) {
      run_json = &workflow.run_text();
    } else {
      taken = workflow.take_run_text();
      run_json = taken.get();
    }
    workflow.saved_run_text(*run_json);
  }
  const std::string actors_json = decision_actors_json(workflow.decision_actors);
  // The audit row's hash is worked out on the executor while SQLite writes the row, and then
  // what the answer that follows every save checks of the new state (its candidate digest,
  // gate and fingerprints), which the record's facts keep for it. Both read the record, which
  // nothing changes until they are done; their failures are the answer's to report.
  base::Future<std::string> content_hash = base::submit(workflow.executor(), [&workflow, &clock] {
    std::string hash = workflow_state_hash(workflow);
    (void)current_candidate_digest(workflow);
    (void)publication_gate_text(workflow, clock);
    (void)decision_fingerprints(workflow);
    return hash;
  });
  auto update = db.prepare(
      "UPDATE workflows SET name=?1,revision=revision+1,config_json=?2,run_json=?3,actors_json=?4,"
      "updated_at=?5 WHERE id=?6 AND revision=?7");
  if (!update) return ApiError::internal(update.error());
  const std::string updated_at = base::now_rfc3339(clock);
  const bool bound =
      update->bind_all(workflow.config.name, config_json) &&
      (run_json ? update->bind_unowned(3, *run_json) : update->bind(3, std::nullopt)) &&
      update->bind(4, actors_json) && update->bind(5, updated_at) &&
      update->bind(6, workflow.config.id) && update->bind(7, workflow.revision);
  if (!bound) return ApiError::internal();
  if (auto ran = update->run(); !ran) return ApiError::internal(ran.error());
  const std::string hash = content_hash.get();
  if (db.changes() != 1) return ApiError::revision_conflict_with(workflow.revision);
  // Kept for a release made ahead of its publication, which reads the run from it.
  if (taken) workflow.keep_saved_run_text(std::move(taken));
  workflow.revision += 1;
  workflow.saved_row(updated_at);
  if (auto audited = append_audit(db, workflow.config.id, actor, std::string(action),
                                  workflow.revision, hash, std::move(details), clock);
      !audited) {
    return audited;
  }
  return outdate_pending_request(db, workflow, actor, clock);
}

}  // namespace tallyport::server
