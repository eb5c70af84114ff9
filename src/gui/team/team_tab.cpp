/*
 * Draws the Team tab and carries out what was pressed, in two passes. team_tab goes through the
 * state from top to bottom and collects the frame's presses in a TeamTabInput; apply_team_tab then
 * sends requests and switches section or workflow once drawing is over, so the navigation does not
 * change halfway through a frame. Both passes part ways on the session: a signed-out frame ends at
 * the connect form. The flags computed at the start of drawing decide which controls are enabled,
 * and TeamTabShown carries the last scrolled section and workflow over to the next frame.
 */
#include "gui/team/team_tab.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/team/accounts/connection.h"
#include "gui/team/collaboration/activity_view.h"
#include "gui/team/collaboration/presence_bar.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

using base::json::Value;

// One entry of the navigation: a button drawn as selected while its section is current.
bool section_tab_button(bool enabled, TeamSection current, TeamSection section,
                        const std::string& label) {
  const bool selected = current == section;
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
  // A disabled ImGui button reports no click, so callers can act on the result without testing
  // enabled again.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::EndDisabled();
  if (selected) ImGui::PopStyleColor();
  return clicked;
}

// Runs between BeginPopup and EndPopup in team_top_menus, which CloseCurrentPopup relies on to
// find the popup it closes. The walkthrough is offered signed out too.
void team_help_menu(const TeamState& state, TeamTabInput& input) {
  if (ImGui::Button("Walkthrough")) {
    input.walkthrough = true;
    ImGui::CloseCurrentPopup();
  }
  // The page opened is the session's server address, so the button is not even drawn without a
  // session.
  if (state.signed_in() && ImGui::Button("Open team in browser")) {
    input.open_in_browser = true;
    ImGui::CloseCurrentPopup();
  }
}

void team_top_menus(const TeamState& state, const TeamTabFlags& flags, const Fonts& fonts,
                    TeamTabInput& input) {
  ImGui::PushFont(fonts.heading);
  // Lowers the heading by the frame padding so that it lines up with the buttons that follow on
  // the same row.
  ImGui::AlignTextToFramePadding();
  plain_label("Team");
  ImGui::PopFont();
  if (state.signed_in()) {
    ImGui::SameLine();
    // OpenPopup runs only in the frame of the click, BeginPopup in every frame, and they find each
    // other by this string at the same id level. Renaming one, or pushing an id around one, would
    // leave the menu shut.
    if (ImGui::Button("Account")) ImGui::OpenPopup("##account_menu");
    if (ImGui::BeginPopup("##account_menu")) {
      // Assigned only while the menu is open; otherwise the account input keeps its defaults, and
      // apply_team_tab passes those on.
      input.account = signin_switcher_menu(state, flags.idle, flags.no_team_work_pending);
      ImGui::EndPopup();
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Help")) ImGui::OpenPopup("##team_help_menu");
  if (ImGui::BeginPopup("##team_help_menu")) {
    team_help_menu(state, input);
    ImGui::EndPopup();
  }
  if (state.signed_in()) {
    const server::api::TeamMember& record = identity_user(state);
    const std::string label = fmt::format("{} · {}", record.name, role_label(record.role));
    ImGui::SameLine();
    const float width = ImGui::GetContentRegionAvail().x;
    // Read before the Dummy, which moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The Dummy claims the rest of the row and is the item that IsItemHovered asks about; the
    // label is then painted by coordinates over the same rectangle, lowered by the frame padding
    // to sit level with the buttons.
    ImGui::Dummy(ImVec2(width, ImGui::GetFrameHeight()));
    const bool hovered = ImGui::IsItemHovered();
    paint_one_line(ImVec2(at.x, at.y + ImGui::GetStyle().FramePadding.y), at.x + width, label,
                   colour::kSecondary);
    // The text goes through "%s" because a member's name may contain a percent sign, which ImGui
    // would otherwise read as a format.
    if (hovered)
      ImGui::SetTooltip("%s", fmt::format("{}\n{}", label, state.session.server_url).c_str());
  }
}

// Takes exactly one frame height, as button and Dummy are equally tall, and team_tab reserves that
// same height when there is no conflict. A change to the height here has to be made there too. The
// button only sets a flag; the reload is requested by apply_team_tab.
void revision_conflict_banner(bool idle, TeamTabInput& input) {
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Reload revision")) input.reload_revision = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, ImGui::GetFrameHeight()));
  const bool hovered = ImGui::IsItemHovered();
  paint_one_line(ImVec2(at.x, at.y + ImGui::GetStyle().FramePadding.y), at.x + width,
                 "This workflow changed. Reload and inspect it before submitting.",
                 colour::kWarning);
  if (hovered)
    ImGui::SetTooltip("Your local review draft is preserved until you choose to reload.");
}

// Serves two purposes: the entries of the menu, in this order, and the test in team_navigation_bar
// for whether the menu's button shows the current section's name.
constexpr TeamSection kMoreTools[] = {TeamSection::live_activity, TeamSection::people_and_access,
                                      TeamSection::ai_agents, TeamSection::feeds_and_releases,
                                      TeamSection::audit_history};

void team_navigation_menu(bool idle, const TeamState& state, const Fonts& fonts,
                          TeamTabInput& input) {
  bold_text(fonts, "Team tools");
  for (TeamSection section : kMoreTools) {
    // Releases need a chosen workflow besides an idle state. With the state idle and no workflow
    // chosen, four of the five entries are enabled.
    const bool enabled =
        idle && (section != TeamSection::feeds_and_releases || !state.workflow.id.empty());
    if (section_tab_button(enabled, state.current_section, section,
                           std::string(team_section_label(section)))) {
      input.open_section = section;
      ImGui::CloseCurrentPopup();
    }
  }
  gap(6.0f);
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Refresh workflows")) {
    input.refresh_workflows = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
}

// Offers sections by task rather than by name. A press sets the same open_section as the
// navigation row, so applying it does not depend on where it came from.
void team_task_chooser(bool idle, const TeamState& state, const Fonts& fonts, float scale,
                       TeamTabInput& input) {
  // Has no height and only sets a least width for the popup, which sizes itself to its content:
  // 330 at scale 1, 660 at scale 2.
  ImGui::Dummy(ImVec2(330.0f * scale, 0.0f));
  bold_text(fonts, "Manage this team");
  coloured_label("Choose the task you want to complete.", colour::kSecondary);
  gap(6.0f * scale);
  struct Task {
    const char* button;
    TeamSection section;
    // True when the section has nothing to work on until a workflow is chosen.
    bool needs_workflow;
  };
  struct Group {
    const char* heading;
    const char* description;
    // Only refers to its elements. Their backing arrays live as long as the groups array below, so
    // a Group must not be kept beyond this function.
    std::initializer_list<Task> tasks;
  };
  const Group groups[] = {
      {"1. PEOPLE AND PERMISSIONS",
       "Create accounts, assign roles, rotate or revoke tokens.",
       {{"Manage team members", TeamSection::people_and_access, false}}},
      {"2. INVESTIGATIONS",
       "Choose a shared investigation and review its evidence.",
       {{"Open investigations", TeamSection::investigations, false}}},
      {"3. AI CONNECTIONS",
       "Configure optional agents; they cannot auto-approve work.",
       {{"Manage AI agents", TeamSection::ai_agents, false}}},
      {"4. PUBLISHING AND AUDIT",
       "Review releases and inspect who changed what.",
       {{"Releases and approvals", TeamSection::feeds_and_releases, true},
        {"Audit history", TeamSection::audit_history, false}}},
  };
  for (const Group& group : groups) {
    bold_text(fonts, group.heading);
    plain_label(group.description);
    for (const Task& task : group.tasks) {
      // Decided per task, not per group: idle without a workflow, "Releases and approvals" is
      // disabled while "Audit history" beside it can be pressed.
      ImGui::BeginDisabled(!(idle && (!task.needs_workflow || !state.workflow.id.empty())));
      if (ImGui::Button(task.button)) {
        input.open_section = task.section;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndDisabled();
    }
    gap(6.0f * scale);
  }
  coloured_label("Access is shared across this team; rooms are not client-isolated.",
                 colour::kWarning);
}

void team_navigation_bar(const TeamState& state, const TeamTabFlags& flags, const Fonts& fonts,
                         float scale, TeamTabInput& input) {
  const TeamSection row[] = {TeamSection::investigations, TeamSection::intelligence,
                             TeamSection::relationships, TeamSection::messages};
  for (TeamSection section : row) {
    const std::string label = section == TeamSection::messages
                                  ? messages_label(state)
                                  : std::string(team_section_label(section));
    ImGui::PushID(static_cast<int>(section));
    if (section_tab_button(flags.idle, state.current_section, section, label)) {
      input.open_section = section;
    }
    ImGui::PopID();
    // Also follows the last entry, so that the button of the tools menu continues the row.
    ImGui::SameLine();
  }
  const bool tool_current = std::find(std::begin(kMoreTools), std::end(kMoreTools),
                                      state.current_section) != std::end(kMoreTools);
  const std::string title = tool_current ? std::string(team_section_label(state.current_section))
                                         : std::string("More tools");
  // ImGui takes the id from "###" onwards, so the button remains the same item when its title
  // changes between "More tools" and the name of the current tool.
  if (ImGui::Button((title + "###more_tools").c_str())) ImGui::OpenPopup("##more_tools_menu");
  if (ImGui::BeginPopup("##more_tools_menu")) {
    team_navigation_menu(flags.idle, state, fonts, input);
    ImGui::EndPopup();
  }
  if (flags.is_admin) {
    ImGui::SameLine();
    if (ImGui::Button("Admin center")) ImGui::OpenPopup("##admin_center_menu");
    if (ImGui::BeginPopup("##admin_center_menu")) {
      team_task_chooser(flags.idle, state, fonts, scale, input);
      ImGui::EndPopup();
    }
  }
}

// Sections whose content depends on the chosen workflow. For the others team_tab draws no row, and
// input.workflow_row stays empty.
bool has_workflow_row(TeamSection section) {
  return section == TeamSection::investigations || section == TeamSection::relationships ||
         section == TeamSection::intelligence || section == TeamSection::messages ||
         section == TeamSection::feeds_and_releases;
}

// Fills at most one of the optional inputs, the one of the current section, and that is how
// apply_team_tab knows which view to apply. The switch has no default, so a compiler that checks
// enum switches can point out a section added without a case.
void show_team_section(TeamState& state, const TeamTabContext& context, const TeamTabFlags& flags,
                       TeamTabInput& input) {
  switch (state.current_section) {
    case TeamSection::investigations:
      // The setup form comes before an opened workflow, so it is shown even when a detail is
      // present; CreateWorkflow::apply removes it once the workflow exists.
      if (state.workflow.setup) {
        input.workflow_setup = create_workflow_view(*state.workflow.setup, context.fonts,
                                                    context.scale, flags.admin_idle);
      } else if (state.workflow.detail.present) {
        input.review = team_review_view(state, context.fonts, context.scale, flags.idle);
      } else {
        plain_label(
            "Select an existing workflow. Administrators can create one, or open the reusable "
            "practice workflow.");
      }
      break;
    case TeamSection::people_and_access:
      input.members = members_view(state.members, identity_user(state), context.fonts,
                                   context.scale, flags.is_admin, flags.admin_idle, flags.idle);
      break;
    case TeamSection::feeds_and_releases:
      input.feeds = feeds_releases_view(state, context.fonts, context.scale, flags.idle);
      break;
    case TeamSection::audit_history:
      input.audit = audit_view(state.feeds, context.fonts, context.scale, flags.idle);
      break;
    case TeamSection::live_activity:
      activity_view(state, context.fonts, context.scale);
      break;
    case TeamSection::ai_agents:
      input.agents = agents_view(state, context.fonts, context.scale, flags.is_admin,
                                 flags.admin_idle, flags.idle);
      break;
    case TeamSection::relationships:
      input.relationships = relationships_view(state, context.fonts, flags.idle);
      break;
    case TeamSection::intelligence:
      input.intel = intel_report_view(state, context.fonts, flags.idle);
      break;
    case TeamSection::messages:
      break;  // drawn by the tab itself, under the presence bar
  }
}

}  // namespace

// Also runs signed out, because team_tab calls it before testing the session. identity_user must
// therefore return a usable record without one.
TeamTabFlags team_tab_flags(const TeamState& state, bool local_clean) {
  TeamTabFlags flags;
  flags.idle = state.idle();
  flags.no_team_work_pending = no_team_work_pending(state);
  flags.local_clean = local_clean;
  flags.is_admin = identity_user(state).has_role(server::api::TeamRole::admin);
  flags.admin_idle = flags.is_admin && flags.idle;
  return flags;
}

std::string messages_label(const TeamState& state) {
  std::int64_t unread = 0;
  for (const server::api::ChatRoom& room : state.collaboration.feed.rooms) {
    // A room without a count adds nothing, and a negative count is taken as zero so that it cannot
    // hide the unread messages of other rooms.
    unread += std::max<std::int64_t>(0, room.unread.value_or(0));
    // The label shows no more than 99, so further rooms cannot change it. Counts of 60, none, -5
    // and 50 add up to 60, 60, 60 and 110, and the label reads "Messages (99)".
    if (unread >= 99) break;
  }
  if (unread <= 0) return "Messages";
  return fmt::format("Messages ({})", std::min<std::int64_t>(unread, 99));
}

TeamTabInput team_tab(TeamState& state, const TeamTabContext& context) {
  TeamTabInput input;
  const TeamTabFlags flags = team_tab_flags(state, context.local_clean);
  const float s = context.scale;
  // Drawn before the session is tested, since Help is available signed out as well.
  team_top_menus(state, flags, context.fonts, input);
  if (state.signed_in() && state.current_section == TeamSection::investigations) {
    input.shared = show_shared_investigation_picker(state, context.workbench, context.confirmation,
                                                    context.fonts);
    gap(6.0f * s);
  }
  if (!state.signed_in()) {
    // Signed out, the line says why a sign-in was refused and what to do: shown whole.
    wrapped_status_line(state.status_text, colour::kText);
    // A worker token issued before the sign-in was lost stays until it is dismissed.
    if (state.agents.worker_credential_notice) {
      // Created before the call because the box writes into it. This is how a signed-out frame can
      // carry an agents input along with the connect input.
      input.agents.emplace();
      worker_credential_box(state, context.fonts, s, *input.agents);
    }
    // Set in every signed-out frame and in no other; apply_team_tab takes its presence as the sign
    // to stop early.
    input.connect = connect_view(state, context.server_address, context.fonts, s);
    return input;
  }
  status_line(state.status_text, colour::kText);
  presence_bar(state);
  // The banner's line is kept while it is away, so that its coming (with a request's answer,
  // under a pointer at rest) moves no control below it.
  if (state.workflow.revision_conflict) {
    revision_conflict_banner(flags.idle, input);
  } else {
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetFrameHeight()));
  }
  gap(6.0f * s);
  team_navigation_bar(state, flags, context.fonts, s, input);
  // Drawn outside the scrolled child window below, so the row stays in place while the section
  // scrolls.
  if (has_workflow_row(state.current_section)) {
    input.workflow_row = workflow_row(state, s, flags.idle, flags.local_clean, flags.admin_idle);
  }
  if (state.current_section == TeamSection::messages) {
    // The chat fills the rest of the tab, under the presence bar and the workflow row.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // The chat takes two opposite corners, not a size: a cursor at (12, 200) with 800 by 500 left
    // gives (12, 200) and (812, 700).
    chat_view(state, context.chat, context.fonts, min, ImVec2(min.x + room.x, min.y + room.y),
              flags.idle);
    return input;
  }
  if (state.current_section == TeamSection::people_and_access) {
    coloured_label(
        "People & access · One account per colleague. Roles control actions, not visibility "
        "between client tenants.",
        colour::kSecondary);
  } else if (state.current_section == TeamSection::investigations && !state.workflow.setup) {
    coloured_label(
        "Investigations are shared cases. Select one to review its evidence; Messages opens its "
        "room.",
        colour::kSecondary);
  }
  // A section or workflow shown anew starts at its top, laid out there from its first frame:
  // what replaced the view is in view where the focus goes to its first control.
  if (context.shown.section != state.current_section ||
      context.shown.workflow_id != state.workflow.id) {
    // Stored at once so that the scroll is reset once per change. Were it left out, every frame
    // would count as a change and the section could not be scrolled.
    context.shown.section = state.current_section;
    context.shown.workflow_id = state.workflow.id;
    // Uses the id recorded in an earlier frame. Before the first drawing it is 0, no window is
    // found, and none needs resetting.
    if (ImGuiWindow* scrolled = ImGui::FindWindowByID(context.shown.scroll_window)) {
      // Sets a scroll target that ImGui applies when the window begins, so this has to come before
      // BeginChild to count in the same frame.
      ImGui::SetScrollY(scrolled, 0.0f);
    }
  }
  // A zero size takes all the room left. The result is not tested, as ImGui requires EndChild
  // whatever BeginChild returns.
  ImGui::BeginChild("##team_section_scroll", ImVec2(0.0f, 0.0f));
  // The child is the current window only between BeginChild and EndChild.
  context.shown.scroll_window = ImGui::GetCurrentWindow()->ID;
  show_team_section(state, context, flags, input);
  ImGui::EndChild();
  return input;
}

// Call it after team_tab, with the input of the same frame. The order of the steps matters: some
// of them return early, and later ones read state that earlier ones have changed.
void apply_team_tab(TeamState& state, const TeamTabInput& input, const TeamTabEffects& effects) {
  // Comes before the connect input, whose branch returns: signed out both can be present, and the
  // credential notice could otherwise not be dismissed.
  if (input.agents) {
    apply_agents_view(state, *input.agents,
                      AgentsViewEffects{effects.dialogs, effects.set_clipboard});
  }
  if (input.connect) {
    apply_connect_view(state, effects.server_address, *input.connect, effects.dialogs);
    return;
  }
  apply_account_menu(state, input.account, effects.dialogs);
  // Both callbacks are optional; calling an empty std::function would throw.
  if (input.walkthrough && effects.open_walkthrough) effects.open_walkthrough();
  if (input.open_in_browser && effects.open_in_browser) {
    // Only a failure writes to the status line; a page that opened leaves the text as it was.
    if (auto failure = effects.open_in_browser(state.session.server_url))
      state.status_text = *failure;
  }
  // Tested again after the account menu was applied, because the inputs below were collected for a
  // signed-in session.
  if (!state.signed_in()) return;
  if (input.shared) {
    apply_shared_investigations(state, effects.workbench, *input.shared, effects.confirmation);
  }
  if (input.reload_revision) request_workflow_detail(state);
  if (input.open_section) open_team_section(state, *input.open_section);
  if (input.refresh_workflows) team_request(state, OpenWorkflowList{});
  if (input.workflow_row) {
    // Picking the workflow that is already chosen is ignored, so it causes no new selection.
    if (const auto& picked = input.workflow_row->picked; picked && *picked != state.workflow.id) {
      // Kept across select_workflow so that picking another workflow leaves the user in the same
      // section. It is read after open_section was applied, so a section opened in this frame
      // counts.
      const TeamSection section = state.current_section;
      select_workflow(state, *picked);
      state.current_section = section;
    }
    // Runs after the selection, so the row's other presses meet the newly chosen workflow.
    apply_workflow_row(state, *input.workflow_row,
                       LocalCopyServices{effects.clock, effects.validation});
  }
  if (input.workflow_setup) apply_workflow_setup(state, *input.workflow_setup, effects.dialogs);
  if (input.review) apply_review_view(state, *input.review, &effects.dialogs);
  if (input.members) {
    apply_members_input(state, *input.members,
                        MembersEffects{effects.dialogs, effects.set_clipboard});
  }
  if (input.feeds) {
    apply_feeds_input(state, *input.feeds, FeedsEffects{effects.dialogs, effects.set_clipboard});
  }
  if (input.audit) apply_audit_input(state, *input.audit);
  if (input.relationships) apply_relationships_input(state, *input.relationships);
  // Asks the state again instead of using the flag from drawing, because requests sent above may
  // have changed the answer.
  if (input.intel) apply_intel_input(state, *input.intel, state.idle(), effects.open_in_browser);
}

}  // namespace tallyport::gui
