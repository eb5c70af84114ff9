#pragma once

// "People & access": the member grid, the details of one member with its confirmed actions,
// the new member form for administrators, and the one-time credential of a created or reset
// member, kept on screen until the administrator says it was saved or delivered.

#include <optional>
#include <string>
#include <string_view>

#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The form's description of a role; any text but the four others gets the viewer's.
std::string_view role_description(std::string_view role);

// Whether `name` is, trimmed and lower-cased, the name of an active account of the list.
bool is_existing_member_name(const MembersState& members, std::string_view name);

struct MembersInput {
  bool refresh = false;
  // "Manage" on a row: the row's id, role and whether it is an agent.
  std::optional<std::string> manage_id;
  std::string manage_role;
  bool manage_agent = false;
  std::optional<MemberAction::Kind> ask;  // "Change role", "Reset lost token", "Revoke access"
  ImGuiID asked_from = 0;                 // the button that asked
  bool confirm = false;
  bool cancel = false;
  bool close_details = false;
  bool create = false;
  bool save_credential = false;
  bool copy_token = false;
  bool add_to_switcher = false;
  bool done_with_credential = false;
};

// Draws the section from its own state; `own_user` is the signed-in member's record. The combo
// boxes edit the new member's and the selected member's role in place.
MembersInput members_view(MembersState& members, const server::api::TeamMember& own_user,
                          const Fonts& fonts, float scale, bool is_admin, bool admin_idle,
                          bool idle);

struct MembersEffects {
  FileDialogs& dialogs;
  std::function<void(const std::string&)> set_clipboard;
};
void apply_members_input(TeamState& state, const MembersInput& input,
                         const MembersEffects& effects);

}  // namespace tallyport::gui
