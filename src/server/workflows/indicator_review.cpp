/*
 * Applies a reviewer's decision or renewal to a selection of indicators and stores the outcome as
 * a workflow revision. Both entry points check the selection's size, then work inside
 * `write_workflow` under the revision the request expects. There `start_review` vets the run and
 * moves its time, the engine changes the indicators, the decision actors are brought in line, and
 * `save_review` stores the revision with its audit details. The steps edit one `SharedWorkflow` in
 * that order, and an error in any of them is returned before the save is reached.
 */
#include "server/workflows/indicator_review.h"

#include "base/range_text.h"
#include "model/json_record.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/revision_save.h"
#include "workflow/decisions.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

json::Value id_list(const std::vector<std::string>& ids) {
  json::Value::Array out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.emplace_back(id);
  return json::Value(std::move(out));
}

// The steps decisions and renewals share before the engine's own: the run must be current and
// present, and it is evaluated from now on at the server's time. Only the indicators of `ids`
// change besides.
ApiResult<void> start_review(SharedWorkflow& workflow, const base::Clock& clock,
                             std::string_view no_run, const std::vector<std::string>& ids) {
  // Both refusals come before `edit_indicators`, so a request refused here has changed nothing in
  // the workflow.
  if (auto current = require_current_analysis(workflow); !current) return current;
  if (!workflow.run()) return ApiError::invalid_request(std::string(no_run));
  // The time is set before the engine's step, so that the decisions or renewals that follow work
  // on a run already dated to this request.
  workflow.edit_indicators(ids).as_of = base::now_rfc3339(clock);
  return {};
}

// The detail is built after the save has succeeded, so the caller is answered from the workflow as
// stored; a failed save returns its own error instead.
ApiResult<WorkflowDetail> save_review(WorkflowContext& ctx, SharedWorkflow& workflow,
                                      const api::User& caller, api::AuditAction action,
                                      json::Value details) {
  if (auto saved =
          save_workflow_revision(ctx.db, workflow, caller, action, std::move(details), ctx.clock);
      !saved) {
    return std::move(saved).error();
  }
  return workflow_detail(ctx.db, workflow, ctx.clock);
}

}  // namespace

// Both ends are allowed: 1 and 50,000 pass, 0 and 50,001 are refused. The callers pass the list's
// length, so an id sent twice counts twice.
ApiResult<void> check_selection_size(std::size_t count) {
  if (count == 0 || count > kMaxSelectedIndicators) {
    return ApiError::invalid_request(
        base::out_of_range_text("The number of selected indicators", 1, kMaxSelectedIndicators));
  }
  return {};
}

ApiResult<WorkflowDetail> decide_indicators(WorkflowContext& ctx, const api::User& caller,
                                            std::string_view id, const api::DecisionRequest& body) {
  if (auto size = check_selection_size(body.ids.size()); !size) return std::move(size).error();
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        if (auto started =
                start_review(workflow, ctx.clock,
                             "Prepare source snapshots before reviewing indicators.", body.ids);
            !started) {
          return std::move(started).error();
        }
        if (auto decided =
                workflow::apply_workflow_decisions(workflow.edit_indicators(body.ids), body.ids,
                                                   body.state, body.reason, workflow.checks());
            !decided) {
          return ApiError::invalid_request_fmt(decided.error());
        }
        // Keep and exclude need a known reviewer, since the publication gate blocks such a
        // decision without an actor. Setting an indicator back to `needs_review` withdraws the
        // decision, so its actor goes too; erasing an id that has none does nothing, and a
        // repeated id is harmless in either branch.
        const bool attributed = body.state != model::DecisionState::needs_review;
        for (const auto& indicator : body.ids) {
          if (attributed) {
            workflow.decision_actors[indicator] = caller.id;
          } else {
            workflow.decision_actors.erase(indicator);
          }
        }
        // The audit entry records the ids as they were sent, with the reason and the state's text.
        json::Value details{json::Value::Object{}};
        details.set("indicator_ids", id_list(body.ids));
        details.set("reason", body.reason);
        details.set("state", model::as_text(body.state));
        return save_review(ctx, workflow, caller, api::AuditAction::review_decide,
                           std::move(details));
      });
}

ApiResult<WorkflowDetail> renew_indicators(WorkflowContext& ctx, const api::User& caller,
                                           std::string_view id, const api::RenewRequest& body) {
  if (auto size = check_selection_size(body.ids.size()); !size) return std::move(size).error();
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        if (auto started =
                start_review(workflow, ctx.clock,
                             "Prepare source snapshots before renewing indicators.", body.ids);
            !started) {
          return std::move(started).error();
        }
        if (auto renewed = workflow::renew_validity(workflow.edit_indicators(body.ids), body.ids,
                                                    body.reason, workflow.checks());
            !renewed) {
          return ApiError::invalid_request_fmt(renewed.error());
        }
        // A renewal makes the caller the actor of each renewed indicator, replacing whoever
        // decided it before. This runs after the engine has accepted the whole selection, so a
        // refused renewal leaves the attribution alone.
        for (const auto& indicator : body.ids) workflow.decision_actors[indicator] = caller.id;
        json::Value details{json::Value::Object{}};
        details.set("indicator_ids", id_list(body.ids));
        details.set("reason", body.reason);
        return save_review(ctx, workflow, caller, api::AuditAction::review_renew,
                           std::move(details));
      });
}

}  // namespace tallyport::server
