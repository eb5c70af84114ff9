/*
 * Handles the answer of `/api/me` for a new sign-in and for a refresh of the identity. A sign-in
 * first turns away feed-only and agent accounts, then stores the identity, records the account and
 * asks for the workflow list. A refresh replaces the identity, updates the saved sign-in and
 * requests either the open workflow or the list.
 */
#include "gui/team/session_requests.h"

#include "gui/team/signins.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_requests.h"
#include "gui/team/workflow_requests.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall SignIn::call() const { return {"GET", "/api/me"}; }

void SignIn::apply(TeamState& state, TeamAnswer answer) const {
  const Value& value = answer.value;
  const Value* user = json_member(value, "user");
  static const Value kNone;
  const Value& record = user != nullptr ? *user : kNone;
  const std::string role = json_text(record, "role");
  const std::string account_kind = json_text(record, "kind");
  if (role == "feed_reader") {
    // The notice is set after the reset, so the reset cannot replace it.
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This is a feed-only credential. Use a team member's token to sign in to the workbench.";
    return;
  }
  if (is_agent_account(account_kind)) {
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This credential belongs to an AI agent. Connect its worker through the agent job API; "
        "use a personal team credential for this workbench.";
    return;
  }
  state.session.identity_json = value;
  record_signin(state, record);
  team_request(state, OpenWorkflowList{});
}

TeamCall RefreshIdentity::call() const { return {"GET", "/api/me"}; }

void RefreshIdentity::apply(TeamState& state, TeamAnswer answer) const {
  state.session.identity_json = std::move(answer.value);
  if (auto account = current_account(state); account && !account->user_id.empty()) {
    upsert_saved_signin(state, std::move(*account));
  }
  // Unsaved drafts keep the open workflow from being reloaded; then, or with none open, only the
  // list is requested.
  if (!state.workflow.id.empty() && team_drafts_clean(state)) {
    request_workflow_detail(state);
  } else {
    team_request(state, ListWorkflows{});
  }
}

}  // namespace tallyport::gui
