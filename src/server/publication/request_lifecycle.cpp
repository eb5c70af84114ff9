/*
 * Closes pending publication requests and checks whether a workflow is fit for one. Approval and
 * outdating follow the same path: find the workflow's pending request, return success if there is
 * none, close it through resolve_publication_request, then append an audit entry. Rejection shares
 * the resolving step, but its caller records the audit details with the save. The checks only read
 * the workflow and leave the choice of what to do next to the caller.
 */
#include "server/publication/request_lifecycle.h"

#include "model/json_record.h"
#include "server/publication/publication_requests.h"
#include "server/store/audit.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/publication_gate.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;
using api::PublicationRequest;
using api::PublicationStatus;

ApiResult<void> resolve_publication_request(base::SqliteConnection& db,
                                            const PublicationRequest& request,
                                            const api::User& actor, PublicationStatus status,
                                            std::string_view note,
                                            const std::optional<std::string>& release_id,
                                            const base::Clock& clock) {
  // The status condition makes closing a one-way step: a row that is already approved, rejected or
  // outdated does not match, so its resolver, note and release stay as they were. The workflow id
  // must match as well as the request id.
  auto update = db.prepare(
      "UPDATE publication_requests SET status=?1,resolved_by=?2,resolver_name=?3,resolved_at=?4,"
      "resolution_note=?5,release_id=?6 WHERE id=?7 AND workflow_id=?8 AND status='pending'");
  if (!update) return ApiError::internal(update.error());
  if (!update->bind_all(model::as_text(status), actor.id, actor.name, base::now_rfc3339(clock),
                        note, release_id, request.id, request.workflow_id))
    return ApiError::internal();
  if (auto ran = update->run(); !ran) return ApiError::internal(ran.error());
  // Has to be read directly after the update, because another write on this connection would
  // replace the count. Ids are unique, so the count is 0 or 1, and 0 means that no pending row
  // matched.
  if (db.changes() != 1) {
    return ApiError(409, "publication_request_closed",
                    "This publication request changed. Reload before continuing.");
  }
  return {};
}

ApiResult<void> check_request_candidate(const SharedWorkflow& workflow, std::string_view digest) {
  // Currency comes first, so a caller whose analysis is stale is told that and not that the digest
  // differs.
  if (auto current = require_current_analysis(workflow); !current) return current;
  auto candidate = current_candidate_digest(workflow);
  if (!candidate) return std::move(candidate).error();
  // The outer result reports a failure to work out the digest, while the inner optional is empty
  // when the workflow has no candidate. Both must be ruled out before the comparison below
  // dereferences twice.
  if (!*candidate) {
    return ApiError::invalid_request(
        "Prepare and review a workflow before requesting publication.");
  }
  if (**candidate != digest) {
    return ApiError(409, "digest_conflict",
                    "The reviewed candidate changed. Reload and inspect it before requesting or "
                    "approving publication.");
  }
  return {};
}

ApiResult<void> require_passing_gate(const SharedWorkflow& workflow, const base::Clock& clock) {
  // Callers are expected to have run check_request_candidate already, as filing does, so a missing
  // run is answered as an internal error and not as advice to the user.
  if (!workflow.run()) return ApiError::internal();
  // The gate's text is known from the answer of the write before while nothing it read has
  // changed, and it passes exactly when the gate does; only a gate with blockers is evaluated
  // again, for their messages. Neither fails where the other succeeds: what fails an evaluation
  // does not depend on the time.
  auto known = publication_gate_text(workflow, clock);
  if (!known) return std::move(known).error();
  if (gate_text_passes(**known)) return {};
  auto gate = publication_gate(workflow, clock);
  if (!gate) return std::move(gate).error();
  if (!*gate) return ApiError::internal();
  // The fresh evaluation has the last word: if it passes, the request goes on although the known
  // text did not pass.
  if ((*gate)->passed) return {};
  return publication_blocked(**gate);
}

ApiResult<void> approve_pending_request(base::SqliteConnection& db, const SharedWorkflow& workflow,
                                        const api::User& actor, const workflow::Release& release,
                                        std::string_view note, const base::Clock& clock) {
  auto pending = find_pending_publication_request(db, workflow.config.id);
  if (!pending) return std::move(pending).error();
  // Publishing without a request is allowed, so finding none is success and adds no approval
  // entry.
  if (!*pending) return {};
  const PublicationRequest& request = **pending;
  if (!candidate_digest_equals(request.candidate_digest, release)) return ApiError::internal();
  // Passing the release id here is what lets approve_publication find the release again when an
  // approval is repeated.
  if (auto resolved = resolve_publication_request(db, request, actor, PublicationStatus::approved,
                                                  note, release.id, clock);
      !resolved) {
    return resolved;
  }
  json::Value details{json::Value::Object{}};
  details.set("candidate_digest", release.candidate_digest);
  details.set("note", note);
  details.set("release_id", release.id);
  details.set("request_id", request.id);
  details.set("requester_id", request.requester_id);
  return append_audit(db, workflow.config.id, actor, api::AuditAction::publication_approve,
                      workflow.revision, release.candidate_digest, std::move(details), clock);
}

ApiResult<void> outdate_pending_request(base::SqliteConnection& db, const SharedWorkflow& workflow,
                                        const api::User& actor, const base::Clock& clock) {
  auto pending = find_pending_publication_request(db, workflow.config.id);
  if (!pending) return std::move(pending).error();
  if (!*pending) return {};
  const PublicationRequest& request = **pending;
  auto candidate = current_candidate_digest(workflow);
  if (!candidate) return std::move(candidate).error();
  // The order of the tests matters: `*candidate` is known to hold a digest before it is
  // dereferenced. A request for digest A stays pending through a save that keeps the run, its
  // configuration and A. It is closed once the candidate becomes B or disappears, or the
  // configuration no longer matches the run.
  const bool outdated = !workflow.run() || !prepared_from_current_config(workflow) || !*candidate ||
                        **candidate != request.candidate_digest;
  if (!outdated) return {};
  // The resolver recorded is the person whose save made the request outdated, who need not be a
  // publisher. No release belongs to this outcome.
  if (auto resolved = resolve_publication_request(db, request, actor, PublicationStatus::outdated,
                                                  kOutdatedRequestNote, std::nullopt, clock);
      !resolved) {
    return resolved;
  }
  json::Value details{json::Value::Object{}};
  // This is the digest that was requested, not the workflow's present one, which may be absent.
  details.set("candidate_digest", request.candidate_digest);
  details.set("reason", kOutdatedRequestNote);
  details.set("request_id", request.id);
  details.set("requester_id", request.requester_id);
  return append_audit(db, workflow.config.id, actor, api::AuditAction::publication_outdated,
                      workflow.revision, request.candidate_digest, std::move(details), clock);
}

bool candidate_digest_equals(std::string_view digest, const workflow::Release& release) {
  return release.candidate_digest == digest;
}

base::Result<std::string> query_release_json(base::SqliteConnection& db,
                                             std::string_view release_id,
                                             std::string_view workflow_id) {
  // Matching on the workflow as well keeps a release id of another workflow from being read
  // through this one; it gives the same not_found error as an unknown id.
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT release_json FROM releases WHERE id=?1 AND workflow_id=?2"));
  TP_TRY_STATUS(query.bind_all(release_id, workflow_id));
  TP_TRY_ASSIGN(const bool row, query.step());
  if (!row) return base::Error("No such release", base::ErrorKind::not_found);
  return query.column_text(0);
}

}  // namespace tallyport::server
