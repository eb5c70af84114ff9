/*
 * Describes each member request as a pair: call() gives the method, path and body, and apply()
 * works the answer into the team state. An answer that read_team_answer cannot deliver ends
 * apply() without further changes there. Successful changes bring the saved sign-ins into line
 * where needed, then either show the new one-time credential or close the member details, and
 * finally request the list again, so the table follows the server and is not patched locally.
 */
#include "gui/team/accounts/member_requests.h"

#include <utility>

#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

std::string user_path(const std::string& user_id) {
  return "/api/users/" + encode_path_id(user_id);
}

using server::api::MemberChange;

// A saved sign-in of the current server for the answer's user, if any.
std::optional<std::size_t> saved_member_signin(const TeamState& state, const MemberChange& change) {
  return find_saved_signin(state.session.saved_signins, state.session.server_url, change.user.id);
}

// The saved sign-in of the answer's user goes: its token no longer works.
void forget_member_signin(TeamState& state, const MemberChange& change) {
  if (auto found = saved_member_signin(state, change)) {
    const Account& held = state.session.saved_signins[*found];
    // `held` refers into the list being changed, so origin and user id are passed as copies that
    // outlive the removed entry.
    remove_saved_signin(state, std::string(held.origin), std::string(held.user_id));
    save_signins(state);
  }
}

// Shared by creating a member and resetting a token, the two answers that bring a token. The
// selected member is left alone, so after a reset the details can stay open, with only the
// question gone.
void show_issued_credential(TeamState& state, MemberChange change) {
  state.members.issued_credential =
      account_from_identity(state.session.server_url, change.user, std::move(change.token), false);
  state.members.credential_opening.start();
  state.members.new_member_name.clear();
  state.members.pending_member_action.reset();
  request_members(state);
}

void after_member_change(TeamState& state) {
  state.members.pending_member_action.reset();
  state.members.selected_member_id.clear();
  request_members(state);
}

}  // namespace

TeamCall ListMembers::call() const { return {"GET", "/api/users"}; }

void ListMembers::apply(TeamState& state, TeamAnswer answer) const {
  if (auto list = read_team_answer<server::api::MemberList>(state, std::move(answer.value))) {
    // Replaced only by a list that was read; after a failure the earlier one stays on screen.
    state.members.list = std::move(*list);
  }
}

TeamCall CreateMember::call() const {
  return {"POST", "/api/users", Value::Object{{"name", name}, {"role", role}}};
}

void CreateMember::apply(TeamState& state, TeamAnswer answer) const {
  if (auto change = read_team_answer<MemberChange>(state, std::move(answer.value))) {
    show_issued_credential(state, std::move(*change));
  }
}

TeamCall ResetMemberToken::call() const { return {"POST", user_path(user_id) + "/rotate"}; }

void ResetMemberToken::apply(TeamState& state, TeamAnswer answer) const {
  auto change = read_team_answer<MemberChange>(state, std::move(answer.value));
  if (!change) return;
  // Must come before the credential is shown, since that call moves the change away and this one
  // still reads its user.
  forget_member_signin(state, *change);
  show_issued_credential(state, std::move(*change));
}

TeamCall ChangeMemberRole::call() const {
  return {"PUT", user_path(user_id), Value::Object{{"role", role}}};
}

void ChangeMemberRole::apply(TeamState& state, TeamAnswer answer) const {
  auto change = read_team_answer<MemberChange>(state, std::move(answer.value));
  if (!change) return;
  // A role change keeps the token, so the saved sign-in stays and only its role is corrected.
  // Without a saved entry nothing is written.
  if (auto found = saved_member_signin(state, *change)) {
    state.session.saved_signins[*found].role = change->user.role;
    save_signins(state);
  }
  after_member_change(state);
}

TeamCall RevokeMember::call() const { return {"DELETE", user_path(user_id)}; }

void RevokeMember::apply(TeamState& state, TeamAnswer answer) const {
  auto change = read_team_answer<MemberChange>(state, std::move(answer.value));
  if (!change) return;
  forget_member_signin(state, *change);
  after_member_change(state);
}

void request_members(TeamState& state) { team_request(state, ListMembers{}); }

}  // namespace tallyport::gui
