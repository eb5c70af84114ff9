/*
 * Defines the workflow requests and what their answers do to the team state. Each request pairs a
 * call, which names the method and path, with an apply for the answer. Opening the list leads on
 * to a detail request for the chosen workflow; a detail answer is first installed and then
 * followed by whatever the current section needs next.
 */
#include "gui/team/workflows/workflow_requests.h"

#include <utility>

#include "base/text.h"
#include "gui/team/accounts/member_requests.h"
#include "gui/team/collaboration/collaboration_state.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/intel/intel_requests.h"
#include "gui/team/publication/feed_requests.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall ListWorkflows::call() const { return {"GET", "/api/workflows"}; }

void ListWorkflows::apply(TeamState& state, TeamAnswer answer) const {
  // An answer that cannot be read leaves the previous list in place.
  if (auto list = read_team_answer<server::api::WorkflowList>(state, std::move(answer.value))) {
    state.workflow.list = std::move(*list);
  }
}

TeamCall OpenWorkflowList::call() const { return {"GET", "/api/workflows"}; }

void OpenWorkflowList::apply(TeamState& state, TeamAnswer answer) const {
  auto list = read_team_answer<server::api::WorkflowList>(state, std::move(answer.value));
  if (!list) return;
  state.workflow.list = std::move(*list);
  const std::vector<server::api::WorkflowSummary>& workflows = state.workflow.listed();
  const server::api::WorkflowSummary* chosen = nullptr;
  if (!workflows.empty()) {
    chosen = state.workflow.list->find(state.workflow.id);
    // Keeps the chosen workflow if it is still listed, else takes the first. With a and b listed,
    // b stays b, while c or no choice becomes a.
    if (chosen == nullptr || state.workflow.id.empty()) chosen = &workflows.front();
  }
  if (chosen == nullptr) {
    state.workflow.id.clear();
    hold_workflow_detail(state.workflow, nullptr);
    // The emptied index gets the next serial, 5 after 4, so it can be told from the one it
    // replaces.
    state.review.index = DetailRowIndex{state.review.index.serial + 1};
    return;
  }
  state.workflow.id = chosen->id;
  request_workflow_detail(state);
}

TeamCall LoadWorkflow::call() const { return {"GET", workflow_api_path(workflow_id)}; }

void LoadWorkflow::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), true);
  // A draft of nothing but spaces counts as none and brings no reminder.
  if (!base::trim(state.review.decision_reason).empty()) {
    state.status_text =
        "Review refreshed. Recheck your preserved decision draft against the current evidence "
        "before saving.";
  }
  follow_workflow_change(state);
}

TeamCall CreateWorkflow::call() const { return {"POST", "/api/workflows", body}; }

void CreateWorkflow::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), false);
  state.workflow.setup.reset();
  state.review.staged_snapshot.clear();
  state.current_section = TeamSection::investigations;
  team_request(state, ListWorkflows{});
  follow_workflow_change(state);
}

void request_workflow_detail(TeamState& state) {
  // Without an id there is no path to ask for, so callers need not check.
  if (state.workflow.id.empty()) return;
  team_request(state, LoadWorkflow{state.workflow.id});
}

void install_workflow_change(TeamState& state, Value detail, bool keep_selection) {
  apply_workflow_detail(state, std::move(detail), keep_selection);
  state.requests.last_error.reset();
  // A waiting focus is used once: it is moved out and then reset. The pending-only filter is
  // switched off along with it, since it could hide the focused entry.
  if (state.collaboration.pending_review_focus) {
    state.review.focused_id = std::move(*state.collaboration.pending_review_focus);
    state.collaboration.pending_review_focus.reset();
    state.intel.consent_selected = false;
    state.intel.consent_indicator = false;
    state.review.pending_only = false;
    state.review.scroll_to_focused = true;
  }
  request_graph_refresh(state.collaboration);
}

void follow_workflow_change(TeamState& state) {
  // While other work is running nothing is requested or queued here.
  if (!state.idle()) return;
  switch (state.current_section) {
    case TeamSection::investigations:
    case TeamSection::intelligence:
      request_intel(state);
      break;
    case TeamSection::feeds_and_releases:
      request_releases(state);
      break;
    default:
      // Members are fetched only while no list is held, so later workflow changes do not ask
      // again.
      if (!state.members.list) request_members(state);
      break;
  }
}

}  // namespace tallyport::gui
