#include "gui/team/accounts/connection.h"

#include "base/text.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "server/api/access_token.h"

namespace tallyport::gui {

void connect_team(TeamState& state, std::string_view server_address, std::string_view token,
                  bool remember) {
  if (!state.idle()) return;
  auto url = validate_server_url(server_address, "");
  if (!url) {
    state.status_text = url.error().message();
    return;
  }
  const std::string trimmed(base::trim(token));
  if (!server::api::has_access_token_form(trimmed)) {
    state.status_text =
        "Enter the complete " + std::string(server::api::kAccessTokenPrefix) +
        "_ access token, or load the credential file supplied by your administrator.";
    return;
  }
  if (*url != state.session.session_server) state.workflow.id.clear();
  reset_team_session(state);
  state.session.server_url = *url;
  state.session.session_server = *url;
  state.session.access_token = trimmed;
  state.session.remember_signin = remember;
  team_request(state, SignIn{});
}

void sign_out(TeamState& state) {
  bool was_remembered = false;
  if (auto account = current_account(state)) {
    remove_saved_signin(state, account->origin, account->user_id, &was_remembered);
  }
  reset_team_session(state);
  state.status_text = "Signed out. The team member and their work remain on the server.";
  if (was_remembered) save_signins(state);
}

void switch_account(TeamState& state) {
  reset_team_session(state);
  state.status_text =
      "Select an existing sign-in or enter another member's token. No new member is needed.";
}

void forget_signin(TeamState& state, std::size_t index) {
  if (index >= state.session.saved_signins.size()) return;
  const Account record = state.session.saved_signins[index];
  remove_saved_signin(state, record.origin, record.user_id);
  state.status_text =
      "Sign-in removed from this computer. Server access and review history are unchanged.";
  if (record.remembered) save_signins(state);
}

void connect_saved_signin(TeamState& state, std::size_t index, std::string& server_address) {
  if (index >= state.session.saved_signins.size()) return;
  const Account record = state.session.saved_signins[index];
  server_address = record.origin;
  connect_team(state, record.origin, record.token, record.remembered);
}

void set_signin_remembered(TeamState& state, bool remembered) {
  auto account = current_account(state);
  if (!account) return;
  account->remembered = remembered;
  upsert_saved_signin(state, std::move(*account));
  save_signins(state);
}

bool no_team_work_pending(const TeamState& state) {
  return state.idle() && state.review.staged_snapshot.empty() && !state.members.issued_credential &&
         !state.workflow.setup;
}

}  // namespace tallyport::gui
