/*
 * Draws the People & access section and carries out what was pressed there. members_view runs once
 * a frame: it draws from MembersState, lets the fields edit their text in place and collects the
 * presses in a MembersInput. apply_members_input then acts on them, changing the selection, the
 * pending question or the credential, or sending a request whose answer updates the same state
 * later. While a one-time credential is on screen, the controls that manage or create members are
 * disabled, because another answer with a token would replace it.
 */
#include "gui/team/accounts/members_view.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/text.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/team/accounts/connect_view.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

using server::api::TeamMember;
using server::api::TeamRole;

constexpr TeamRole kRoles[] = {TeamRole::reviewer, TeamRole::publisher, TeamRole::admin,
                               TeamRole::viewer, TeamRole::feed_reader};

// A combo of the five roles bound to `role`, showing its label.
void role_options(const char* id, std::string& role) {
  if (begin_combo(id, role_label(role).c_str())) {
    // Text that names no role gives an empty value, which equals none of the options, so the list
    // opens with nothing marked.
    const auto chosen = model::from_text<TeamRole>(role);
    for (const TeamRole option : kRoles) {
      const std::string_view text = model::as_text(option);
      if (ImGui::Selectable(role_label(text).c_str(), chosen == option)) role = std::string(text);
    }
    ImGui::EndCombo();
  }
}

std::string_view member_question(MemberAction::Kind kind) {
  switch (kind) {
    case MemberAction::Kind::reset_token:
      return "Reset this member's token? Their old token will stop working. Their identity and "
             "review history are preserved.";
    case MemberAction::Kind::revoke:
      return "Revoke this member's access? Their past review history remains available.";
    case MemberAction::Kind::change_role:
      break;
  }
  return "Change the permissions of this existing member? Their identity and token stay the "
         "same.";
}

// Needs issued_credential to be set, as it is dereferenced unchecked; members_view calls this only
// inside that test. The buttons only set flags, so the credential stays in place for the whole
// frame.
void member_token_notice(MembersState& members, const Fonts& fonts, MembersInput& input) {
  const Account& credential = *members.issued_credential;
  bold_text(fonts, fmt::format("Credential for {}", fmt::format("{} ({})", credential.name,
                                                                role_label(credential.role))));
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Save or deliver this token securely now. The server stores only its hash and cannot "
      "display it again.");
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Save credential file")) input.save_credential = true;
  // Has to follow the Save button directly, as that is the control meant to take the keyboard when
  // the step opens.
  focus_as_opened(members.credential_opening);
  ImGui::SameLine();
  if (ImGui::Button("Copy token")) input.copy_token = true;
  ImGui::SameLine();
  if (ImGui::Button("Add to my local switcher")) input.add_to_switcher = true;
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Only add a credential you are authorized to use, such as your own test account. This "
        "does not save it to disk.");
  }
  if (ImGui::Button("Done — I have saved or delivered the token")) {
    input.done_with_credential = true;
  }
}

void members_grid(const MembersState& members, const TeamMember& me, const Fonts& fonts,
                  bool is_admin, bool idle, MembersInput& input) {
  const std::string& my_id = me.id;
  const bool no_credential = !members.issued_credential.has_value();
  // ImGui wants EndTable only after a BeginTable that returned true, hence the return without it.
  if (!ImGui::BeginTable("team_members_grid", 4,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                             ImGuiTableFlags_SizingStretchProp)) {
    return;
  }
  ImGui::TableNextRow();
  const char* headers[] = {"Member", "Role", "Access", "Action"};
  for (int column = 0; column < 4; ++column) {
    ImGui::TableSetColumnIndex(column);
    bold_text(fonts, headers[column]);
  }
  // The members are one stop of Tab, a list the keys move through.
  TabGroup rows_stop("##member_rows", members.users().size());
  int row = 0;
  for (const TeamMember& user : members.users()) {
    rows_stop.row(static_cast<std::size_t>(row));
    // Every row has a button labelled "Manage"; the row number on the id stack keeps their ids
    // apart. The increment happens here, after rows_stop has taken the same number.
    ImGui::PushID(row++);
    ImGui::TableNextRow();
    // An empty own id matches nobody, so no row is marked "(you)" by accident.
    const bool mine = !my_id.empty() && user.id == my_id;
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    plain_label(mine ? fmt::format("{} (you)", user.name) : user.name);
    ImGui::TableSetColumnIndex(1);
    plain_label(user.is_agent() ? std::string("AI agent") : role_label(user.role));
    ImGui::TableSetColumnIndex(2);
    plain_label(user.active() ? "Active" : "Revoked");
    ImGui::TableSetColumnIndex(3);
    // Your own row cannot be managed here, so an administrator does not change or revoke the
    // account in use through this table. Revoked members keep their row but not the action.
    ImGui::BeginDisabled(!(is_admin && user.active() && idle && !mine && no_credential));
    if (ImGui::Button("Manage") && !input.manage_id) {
      input.manage_id = user.id;
      input.manage_role = user.role;
      input.manage_agent = user.is_agent();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void member_details(MembersState& members, const TeamMember& user, const Fonts& fonts,
                    bool is_admin, bool admin_idle, bool idle, MembersInput& input) {
  const bool no_credential = !members.issued_credential.has_value();
  bold_text(fonts, fmt::format("Manage {}", user.name));
  // Draws one action button and notes which one asked. The item id must be read right after the
  // button, since ImGui reports the last item drawn; it later lets Cancel return the keyboard to
  // that button.
  const auto ask = [&](const char* label, MemberAction::Kind kind) {
    if (!ImGui::Button(label)) return;
    input.ask = kind;
    input.asked_from = ImGui::GetItemID();
  };
  // Changing the role and resetting the token wait for `admin_idle`, while revoking below has its
  // own condition of `is_admin` and `idle`. The two groups can therefore be enabled at different
  // times.
  ImGui::BeginDisabled(!(admin_idle && no_credential));
  // The width follows the font: 200 at a font size of 13, 400 at 26.
  ImGui::SetNextItemWidth(200.0f * ImGui::GetFontSize() / 13.0f);
  role_options("##member_role_change", members.selected_member_role);
  ImGui::SameLine();
  // Nothing to change while the combo still shows the member's present role. This block is nested,
  // so it can only narrow the outer one, never enable a button the outer one disables.
  ImGui::BeginDisabled(members.selected_member_role == user.role);
  ask("Change role", MemberAction::Kind::change_role);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ask("Reset lost token", MemberAction::Kind::reset_token);
  ImGui::EndDisabled();
  ImGui::BeginDisabled(!(is_admin && idle && no_credential));
  ask("Revoke access", MemberAction::Kind::revoke);
  ImGui::EndDisabled();
  // A question asked in this frame shows at once.
  std::optional<MemberAction::Kind> pending = input.ask;
  // The stored action is older than a press in this frame, because apply_members_input replaces it
  // only after drawing. With a revoke pending and "Reset lost token" pressed, the reset question
  // is shown already.
  if (!pending && members.pending_member_action) pending = members.pending_member_action->kind;
  if (pending) {
    ImGui::PushTextWrapPos(0.0f);
    coloured_label(member_question(*pending), colour::kWarning);
    ImGui::PopTextWrapPos();
    ImGui::BeginDisabled(!(is_admin && idle && no_credential));
    if (ImGui::Button("Confirm")) input.confirm = true;
    ImGui::EndDisabled();
    // Taken before Cancel is drawn, after which GetItemID would give Cancel's id. Both ids go to
    // confirm_step_cancelled together with the button that asked.
    const ImGuiID confirm = ImGui::GetItemID();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    // Follows Cancel directly so that the safe choice, not Confirm, gets the keyboard when the
    // question opens.
    focus_as_opened(members.question_opening);
    input.cancel =
        confirm_step_cancelled({confirm, ImGui::GetItemID()}, cancel, members.question_opener);
  }
  if (ImGui::Button("Close member details")) input.close_details = true;
}

void member_create_form(MembersState& members, float scale, MembersInput& input) {
  ImGui::AlignTextToFramePadding();
  plain_label("Name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(240.0f * scale);
  text_field_hint("##new_member_name", "Unique team member name", members.new_member_name);
  ImGui::SetNextItemWidth(240.0f * scale);
  role_options("##new_member_role", members.new_member_role);
  ImGui::PushTextWrapPos(0.0f);
  plain_label(role_description(members.new_member_role));
  ImGui::PopTextWrapPos();
  // Read after the text field, so it reflects what was typed in this frame. A name of blanks only
  // trims to nothing and keeps the button disabled.
  const std::string_view name = base::trim(members.new_member_name);
  const bool exists = is_existing_member_name(members, name);
  if (exists) {
    coloured_label("This member already exists. Manage their existing account instead.",
                   colour::kWarning);
  }
  ImGui::BeginDisabled(exists || name.empty());
  if (ImGui::Button("Create member once")) input.create = true;
  ImGui::EndDisabled();
}

}  // namespace

std::string_view role_description(std::string_view role) {
  // Text that names no role is described as a viewer, the role that makes no changes.
  switch (model::from_text<TeamRole>(role).value_or(TeamRole::viewer)) {
    case TeamRole::reviewer:
      return "Import and review indicators, then submit a release for Publisher or Administrator "
             "approval.";
    case TeamRole::publisher:
      return "Review, approve and publish your own work, or approve another member's "
             "publication request.";
    case TeamRole::admin:
      return "Manage the team and workflows; review, approve and publish your own or a "
             "reviewer's work.";
    case TeamRole::feed_reader:
      return "Download published feeds only, for automation.";
    case TeamRole::viewer:
      break;
  }
  return "Read team reviews and releases without making changes.";
}

// Compares without regard to case or outer blanks: " ana" meets "Ana". Revoked members are passed
// over, so this check does not hold their names back. Before a list is loaded it finds nothing.
bool is_existing_member_name(const MembersState& members, std::string_view name) {
  const std::string key = base::unicode_lower(base::trim(name));
  for (const TeamMember& user : members.users()) {
    if (!user.active()) continue;
    if (base::unicode_lower(base::trim(user.name)) == key) return true;
  }
  return false;
}

MembersInput members_view(MembersState& members, const TeamMember& own_user, const Fonts& fonts,
                          float scale, bool is_admin, bool admin_idle, bool idle) {
  MembersInput input;
  ImGui::PushFont(fonts.heading);
  plain_label("Team members");
  ImGui::PopFont();
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Members are permanent server identities. Roles can change and lost access can be reset "
      "without replacing the member or their review history.");
  ImGui::PopTextWrapPos();
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Refresh members")) input.refresh = true;
  ImGui::EndDisabled();
  if (members.issued_credential) {
    GroupBox box("member_token_notice", scale);
    member_token_notice(members, fonts, input);
  }
  const std::vector<TeamMember>& users = members.users();
  if (users.empty()) plain_label("No member list loaded yet. Refresh members.");
  members_grid(members, own_user, fonts, is_admin, idle, input);

  if (!members.selected_member_id.empty()) {
    for (const TeamMember& user : users) {
      // The selection is only an id, so it is looked up in the current list each frame. If a
      // refreshed list no longer has the member, or has them revoked, the details are not drawn,
      // though the id stays stored. Agents are skipped because their settings open in their own
      // section.
      if (user.id != members.selected_member_id || !user.active() || user.is_agent()) continue;
      ImGui::Separator();
      GroupBox box("member_details", scale);
      member_details(members, user, fonts, is_admin, admin_idle, idle, input);
      break;
    }
  }
  if (is_admin) {
    ImGui::Separator();
    bold_text(fonts, "Add a new person or integration");
    ImGui::PushTextWrapPos(0.0f);
    plain_label(
        "Do not add a new account to repeat a review or switch roles. Select an existing member "
        "above to change their role or reset access.");
    ImGui::PopTextWrapPos();
    // Creating a member issues a token, which would take the place of the one still shown, so the
    // form waits until that credential is dismissed.
    ImGui::BeginDisabled(!(admin_idle && !members.issued_credential));
    member_create_form(members, scale, input);
    ImGui::EndDisabled();
  }
  return input;
}

// The order matters: a new selection is stored before a question is built from it, and Cancel and
// Close act before Confirm. Confirm needs a pending action, so if it arrives together with either
// of them, nothing is sent.
void apply_members_input(TeamState& state, const MembersInput& input,
                         const MembersEffects& effects) {
  if (input.manage_id) {
    if (input.manage_agent) {
      // The agent settings belong to the AI agents section.
      edit_agent(state, *input.manage_id);
    } else {
      state.members.selected_member_id = *input.manage_id;
      state.members.selected_member_role = input.manage_role;
      // A question asked about the previously selected member must not carry over to the new one.
      state.members.pending_member_action.reset();
    }
  }
  if (input.ask) {
    state.members.pending_member_action = MemberAction{*input.ask, state.members.selected_member_id,
                                                       state.members.selected_member_role};
    // Started here, after drawing, so the next frame's Cancel button finds the opening and takes
    // the keyboard.
    state.members.question_opening.start();
    state.members.question_opener = input.asked_from;
  }
  if (input.cancel) state.members.pending_member_action.reset();
  if (input.close_details) {
    state.members.selected_member_id.clear();
    state.members.pending_member_action.reset();
  }
  // Tested again although the button is disabled in that case: a token reset confirmed now would
  // overwrite a credential that cannot be displayed a second time.
  if (input.confirm && state.members.pending_member_action && !state.members.issued_credential) {
    const std::string& user_id = state.members.selected_member_id;
    switch (state.members.pending_member_action->kind) {
      case MemberAction::Kind::change_role:
        team_request(state, ChangeMemberRole{user_id, state.members.selected_member_role});
        break;
      case MemberAction::Kind::revoke:
        team_request(state, RevokeMember{user_id});
        break;
      case MemberAction::Kind::reset_token:
        team_request(state, ResetMemberToken{user_id});
        break;
    }
  }
  if (input.create && !state.members.issued_credential) {
    // Trimmed and checked once more against the list, so "  Ana " is sent as "Ana". The field
    // itself is left alone; it is cleared when the new credential arrives, and a failed request
    // keeps what was typed.
    const std::string name(base::trim(state.members.new_member_name));
    if (!name.empty() && !is_existing_member_name(state.members, name)) {
      team_request(state, CreateMember{name, state.members.new_member_role});
    }
  }
  if (input.refresh) request_members(state);
  if (state.members.issued_credential) {
    // A copy, so that the steps below do not depend on issued_credential staying set while they
    // run.
    const Account credential = *state.members.issued_credential;
    if (input.save_credential) save_credential_file(state, credential, effects.dialogs);
    if (input.copy_token) {
      effects.set_clipboard(credential.token);
      state.status_text = "Token copied. Protect it like a password.";
    }
    if (input.add_to_switcher) {
      Account copy = credential;
      // The switcher entry is marked as not remembered and save_signins is not called here, in
      // keeping with the button's tooltip. The credential on screen remains until it is dismissed.
      copy.remembered = false;
      upsert_saved_signin(state, std::move(copy));
      state.status_text = "Added to the switcher for this session.";
    }
    // Comes last, so a save, copy or add asked in the same frame is still carried out before the
    // credential goes.
    if (input.done_with_credential) state.members.issued_credential.reset();
  }
}

}  // namespace tallyport::gui
