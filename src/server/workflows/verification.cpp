/*
 * Records a member's confirmation of the decisions named in a request and saves the workflow with
 * an audit entry for it. The limits on the request are checked first, then the rest runs inside
 * `write_workflow`, which is given the revision the caller expects. There the analysis must be
 * current and the candidate must be the one the caller named before an approval is added.
 * Approvals are added one by one, finished together, and followed by the revision save.
 */
#include "server/workflows/verification.h"

#include "server/workflows/analysis_currency.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/indicator_review.h"
#include "server/workflows/revision_save.h"
#include "workflow/candidate.h"
#include "workflow/validation.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

ApiResult<WorkflowDetail> verify_indicators(WorkflowContext& ctx, const api::User& caller,
                                            std::string_view id, const api::VerifyRequest& body) {
  if (auto size = check_selection_size(body.ids.size()); !size) return std::move(size).error();
  // `size` counts bytes, so a note with multi-byte characters reaches the limit with fewer
  // characters than the number suggests.
  if (body.note.size() > workflow::kMaxReasonBytes) {
    return ApiError::invalid_request("Verification notes are limited to 8,000 bytes.");
  }
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        if (auto current = require_current_analysis(workflow); !current) {
          return std::move(current).error();
        }
        if (!workflow.run()) return ApiError::invalid_request("Prepare a review first.");
        (void)workflow.run_digest();
        auto digest = workflow::compute_candidate_digest(*workflow.run(), workflow.checks());
        if (!digest) return ApiError::invalid_request_fmt(digest.error());
        // The caller sends the digest of the candidate they looked at; if the run now gives
        // another, the answer is 409 and no approval is added.
        if (*digest != body.expected_digest) {
          return ApiError(409, "digest_conflict",
                          "The candidate changed. Reload and inspect it before verifying.");
        }
        auto fingerprints = decision_fingerprints(workflow);
        if (!fingerprints) return std::move(fingerprints).error();
        DecisionApprovals approvals(ctx.db, workflow.config.id, caller, ctx.clock);
        json::Value::Array indicator_ids;
        indicator_ids.reserve(body.ids.size());
        for (const auto& indicator : body.ids) {
          // One id without a fingerprint fails the whole request: with ids "a" and "b" and only
          // "a" in the map, "a" is added, then the function returns before `finish` and the save.
          auto fingerprint = (*fingerprints)->find(indicator);
          if (fingerprint == (*fingerprints)->end()) {
            return ApiError::invalid_request(
                "Verify only attributed Keep or Exclude decisions, not pending or missing "
                "indicators.");
          }
          if (auto recorded = approvals.add(indicator, fingerprint->second.decision_hash,
                                            fingerprint->second.author_id);
              !recorded) {
            return std::move(recorded).error();
          }
          indicator_ids.emplace_back(indicator);
        }
        // This comes before the save, so a failure here returns with the revision not yet saved.
        if (auto recorded = approvals.finish(); !recorded) return std::move(recorded).error();
        json::Value details{json::Value::Object{}};
        details.set("candidate_digest", body.expected_digest);
        details.set("indicator_ids", std::move(indicator_ids));
        details.set("note", body.note);
        if (auto saved =
                save_workflow_revision(ctx.db, workflow, caller, api::AuditAction::review_verify,
                                       std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

}  // namespace tallyport::server
