/*
 * Turns the answers of GET /api/me into session state. Signing in checks the role first, so a
 * refused credential ends the session before its identity is stored; an accepted one is stored,
 * recorded and followed by a workflow request. Refreshing replaces the identity and then the saved
 * copy.
 */
#include "gui/team/accounts/session_requests.h"

#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/workflows/workflow_requests.h"

namespace tallyport::gui {

TeamCall SignIn::call() const { return {"GET", "/api/me"}; }

void SignIn::apply(TeamState& state, TeamAnswer answer) const {
  auto identity = read_team_answer<server::api::TeamIdentity>(state, std::move(answer.value));
  if (!identity) return;
  const server::api::TeamMember& record = identity->user;
  if (record.has_role(server::api::TeamRole::feed_reader)) {
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This is a feed-only credential. Use a team member's token to sign in to the workbench.";
    return;
  }
  if (record.is_agent()) {
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This credential belongs to an AI agent. Connect its worker through the agent job API; "
        "use a personal team credential for this workbench.";
    return;
  }
  // `record` points into the identity moved here, so later reads go through the state.
  state.session.identity = std::move(*identity);
  record_signin(state, state.session.identity->user);
  team_request(state, OpenWorkflowList{});
}

TeamCall RefreshIdentity::call() const { return {"GET", "/api/me"}; }

void RefreshIdentity::apply(TeamState& state, TeamAnswer answer) const {
  auto identity = read_team_answer<server::api::TeamIdentity>(state, std::move(answer.value));
  if (!identity) return;
  state.session.identity = std::move(*identity);
  // Built from the identity just stored; this updates the list in memory without calling
  // save_signins().
  if (auto account = current_account(state); account && !account->user_id.empty()) {
    upsert_saved_signin(state, std::move(*account));
  }
  // Reloading the detail needs an open workflow and clean drafts; otherwise just the list is
  // requested.
  if (!state.workflow.id.empty() && team_drafts_clean(state)) {
    request_workflow_detail(state);
  } else {
    team_request(state, ListWorkflows{});
  }
}

}  // namespace tallyport::gui
