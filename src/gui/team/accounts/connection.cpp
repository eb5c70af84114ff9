/*
 * Turns what the sign-in view and the Account menu were asked into changes of the session and of
 * the saved sign-ins. A connect from the form or from a saved entry ends in connect_team, which
 * checks the input before it touches the session and then sends SignIn. Steps that alter a saved
 * entry change the list in memory first and call save_signins afterwards.
 */
#include "gui/team/accounts/connection.h"

#include "base/text.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "server/api/access_token.h"

namespace tallyport::gui {

namespace {

constexpr std::string_view kPastedAroundToken =
    "Paste only the access token (tlpt_…), without \"Bearer \" or the rest of the credential "
    "file.";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` holds a token of the access-token form with more around it.
bool holds_token_and_more(std::string_view text) {
  // Text of exactly the token length has nothing around it and is left to the form check. With
  // three characters more, the loop tests the four starts 0 to 3.
  const std::size_t length = server::api::kAccessTokenLength;
  if (text.size() <= length) return false;
  for (std::size_t at = 0; at + length <= text.size(); ++at) {
    if (server::api::has_access_token_form(text.substr(at, length))) return true;
  }
  return false;
}

// A token is one word; text that holds one with more around it (the whole credential file,
// "Bearer " before it), or that starts as the file or the header does, was pasted with what
// surrounds the token, which the form check alone would call incomplete.
bool pasted_around_token(std::string_view text) {
  constexpr std::string_view kBearer = "bearer";
  if (text.starts_with('{')) return true;
  // The size test comes first because text[6] is read: "Bearer x" has its blank there, while a
  // bare "bearer" falls through.
  if (text.size() > kBearer.size() && base::ascii_iequal(text.substr(0, kBearer.size()), kBearer) &&
      is_blank(text[kBearer.size()])) {
    return true;
  }
  return holds_token_and_more(text);
}

}  // namespace

void connect_team(TeamState& state, std::string_view server_address, std::string_view token,
                  bool remember) {
  if (!state.idle()) return;
  auto url = validate_server_url(server_address, "");
  if (!url) {
    state.status_text = url.error().message();
    return;
  }
  const std::string trimmed(base::trim(token));
  // Runs before the form check, which would reject the same text with the less helpful message. Up
  // to here a refusal changes only the status text, so the current session survives.
  if (pasted_around_token(trimmed)) {
    state.status_text = std::string(kPastedAroundToken);
    return;
  }
  if (!server::api::has_access_token_form(trimmed)) {
    state.status_text =
        "Enter the complete " + std::string(server::api::kAccessTokenPrefix) +
        "_ access token, or load the credential file supplied by your administrator.";
    return;
  }
  // Compared before session_server is overwritten below; connecting to the same server does not
  // clear the workflow id here.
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
  // The account is read before the reset, while the session still tells who is signed in.
  if (auto account = current_account(state)) {
    remove_saved_signin(state, account->origin, account->user_id, &was_remembered);
  }
  reset_team_session(state);
  state.session.signin_opening.start();
  state.status_text = "Signed out. The team member and their work remain on the server.";
  if (was_remembered) save_signins(state);
}

void switch_account(TeamState& state) {
  reset_team_session(state);
  state.session.signin_opening.start();
  state.status_text =
      "Select an existing sign-in or enter another member's token. No new member is needed.";
}

void forget_signin(TeamState& state, std::size_t index) {
  if (index >= state.session.saved_signins.size()) return;
  // A copy, because the removal changes the list and `remembered` is still needed after it.
  const Account record = state.session.saved_signins[index];
  remove_saved_signin(state, record.origin, record.user_id);
  state.status_text =
      "Sign-in removed from this computer. Server access and review history are unchanged.";
  if (record.remembered) save_signins(state);
}

void connect_saved_signin(TeamState& state, std::size_t index, std::string& server_address) {
  if (index >= state.session.saved_signins.size()) return;
  // Copied so that the views handed to connect_team stay valid while it resets the session.
  const Account record = state.session.saved_signins[index];
  server_address = record.origin;
  connect_team(state, record.origin, record.token, record.remembered);
}

void set_signin_remembered(TeamState& state, bool remembered) {
  auto account = current_account(state);
  if (!account) return;
  account->remembered = remembered;
  // The entry is updated before the save, which runs for both values of the tick.
  upsert_saved_signin(state, std::move(*account));
  save_signins(state);
}

bool no_team_work_pending(const TeamState& state) {
  return state.idle() && state.review.staged_snapshot.empty() && !state.members.issued_credential &&
         !state.workflow.setup;
}

}  // namespace tallyport::gui
