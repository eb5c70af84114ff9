/*
 * Turns the review's four changes to a workflow into POST requests and takes their answers back
 * into the team state. For each type, `call` builds the path from the workflow id and adds the
 * body, and `apply` moves the answer into the state, sets the status line and then calls
 * `follow_workflow_change`.
 */
#include "gui/team/review/review_requests.h"

#include <utility>

#include "gui/team/team_dispatch.h"
#include "gui/team/workflows/workflow_requests.h"

namespace tallyport::gui {

// The body is already a JSON value and goes out as it is; the other three requests convert a typed
// body with `api_body`.
TeamCall PrepareSnapshot::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/prepare", body};
}

void PrepareSnapshot::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), false);
  state.review.staged_snapshot.clear();
  // This is part of the visible rows' cache key, so switching it on makes the next refresh filter
  // the rows again.
  state.review.pending_only = true;
  state.status_text = "Snapshot saved. Review the pending indicators below.";
  follow_workflow_change(state);
}

TeamCall DecideIndicators::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/decisions", api_body(body)};
}

void DecideIndicators::apply(TeamState& state, TeamAnswer answer) const {
  clear_applied_selection(state);
  install_workflow_change(state, std::move(answer.value), true);
  state.status_text = "Decisions saved to the shared team review.";
  follow_workflow_change(state);
}

TeamCall RenewIndicators::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/renew", api_body(body)};
}

void RenewIndicators::apply(TeamState& state, TeamAnswer answer) const {
  clear_applied_selection(state);
  install_workflow_change(state, std::move(answer.value), true);
  state.status_text = "Validity renewed. Review the updated candidate before publication.";
  follow_workflow_change(state);
}

TeamCall VerifyDecisions::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/verify", api_body(body)};
}

void VerifyDecisions::apply(TeamState& state, TeamAnswer answer) const {
  clear_applied_selection(state);
  install_workflow_change(state, std::move(answer.value), true);
  state.status_text = "Independent verification recorded. Another publisher can now reuse it.";
  follow_workflow_change(state);
}

}  // namespace tallyport::gui
