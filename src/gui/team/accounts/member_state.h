#pragma once

// The state of People & access (members_view.h): the member list as the server sent it, the new
// member form, the member whose details are open with the action awaiting confirmation, and a
// one-time credential on screen.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/focus/form_opening.h"
#include "server/api/client_records.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

// A member action awaiting confirmation in the member details.
struct MemberAction {
  enum class Kind : std::uint8_t { change_role, revoke, reset_token };
  Kind kind = Kind::change_role;
  std::string user_id;
  std::string role;
};

struct MembersState {
  // The members listed, or none before the list is loaded.
  const std::vector<server::api::TeamMember>& users() const {
    static const std::vector<server::api::TeamMember> kNone;
    return list ? list->users : kNone;
  }

  std::optional<server::api::MemberList> list;  // GET /api/users; none until first loaded
  std::string new_member_name;
  std::string new_member_role = "reviewer";
  std::string selected_member_id;
  std::string selected_member_role;
  std::optional<MemberAction> pending_member_action;
  // A one-time credential on screen; it outlives an involuntary session reset until the user
  // saves or dismisses it.
  std::optional<server::api::Account> issued_credential;
  // The credential step has just opened above the table: its first control takes the keyboard.
  Opening credential_opening;
  // A question asked by one of the actions: its safe choice, Cancel, takes the keyboard, and
  // gives it back, cancelled, to the button that asked.
  Opening question_opening;
  ImGuiID question_opener = 0;
};

}  // namespace tallyport::gui
