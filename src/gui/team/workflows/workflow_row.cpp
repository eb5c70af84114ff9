/*
 * Draws the workflow chooser with its action menu, and carries out what the user clicked in a
 * separate step. The drawing half takes the state as const and records clicks in a
 * WorkflowRowInput, so nothing it iterates over changes under it. The applying half then turns
 * those flags into a local review copy, a setup form or server requests, and leaves `picked` to
 * its caller. Both halves read the same TeamState, whose staged snapshot and open setup form hold
 * back switching or starting a workflow.
 */
#include "gui/team/workflows/workflow_row.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/workflows/workflow_setup.h"
#include "gui/widgets.h"
#include "workflow/decisions.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::gui {

namespace {

// The label of the current workflow: from the list, else the detail's configured name.
std::string row_label(const TeamState& state) {
  // The list can be absent, or can lack the open workflow; in both cases the name held with the
  // detail is used, without the approval suffix.
  if (state.workflow.list) {
    if (const server::api::WorkflowSummary* current =
            state.workflow.list->find(state.workflow.id)) {
      return workflow_label(*current);
    }
  }
  return state.workflow.detail.name;
}

bool has_run_review(const TeamState& state) { return state.workflow.run_review.has_review; }

}  // namespace

std::string workflow_label(const server::api::WorkflowSummary& workflow) {
  if (workflow.pending_publication_request) {
    return fmt::format("{} · awaiting approval", workflow.name);
  }
  return workflow.name;
}

WorkflowRowInput workflow_row(const TeamState& state, float scale, bool idle, bool local_clean,
                              bool admin_idle) {
  WorkflowRowInput input;
  const bool staged = !state.review.staged_snapshot.empty();
  const bool setup_open = state.workflow.setup.has_value();
  const std::string label = row_label(state);

  ImGui::AlignTextToFramePadding();
  plain_label("Investigation");
  ImGui::SameLine();
  ImGui::BeginDisabled(!(idle && !staged && !setup_open));
  // The box leaves 145 units for the button beside it. At scale 1, 400 available gives 255, while
  // 700 would give 555 and is held to 360, and 200 would give 55 and is raised to 120.
  const float width =
      std::clamp(ImGui::GetContentRegionAvail().x - 145.0f * scale, 120.0f * scale, 360.0f * scale);
  ImGui::SetNextItemWidth(width);
  // Cut to the box's own room (the width less its arrow and margins), so that the "…" shows
  // whatever the script's letters take.
  const float room = width - ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.x * 2.0f;
  const std::string shown =
      label.empty() ? "Choose a workflow" : fit_with_ellipsis(shorten_label(label, 38), room);
  if (begin_combo("##workflow_chooser", shown.c_str())) {
    int row = 0;
    for (const server::api::WorkflowSummary& workflow : state.workflow.listed()) {
      // The row number keeps the ImGui ids apart when two workflows have the same label.
      ImGui::PushID(row++);
      if (ImGui::Selectable(workflow_label(workflow).c_str(), workflow.id == state.workflow.id)) {
        input.picked = workflow.id;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  // The flag lets the uncut label be read even while the chooser is disabled.
  if (!label.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    wrapped_tooltip(label);
  }
  ImGui::SameLine();
  if (ImGui::Button("Investigation actions")) ImGui::OpenPopup("##investigation_actions");
  if (ImGui::BeginPopup("##investigation_actions")) {
    if (has_run_review(state)) {
      ImGui::BeginDisabled(!(idle && local_clean));
      if (ImGui::Button("Open workflow locally…")) {
        // A plain ImGui button does not close the popup it sits in, so the menu's actions close it
        // themselves.
        input.open_locally = true;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndDisabled();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("Create an independent local review copy. Save local changes first.");
      }
      gap(6.0f * scale);
    }
    ImGui::BeginDisabled(!(admin_idle && !staged && !setup_open));
    if (ImGui::Button("New investigation")) {
      input.new_investigation = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    const bool listed = listed_practice_workflow(state) != nullptr;
    // Opening a listed practice workflow needs just an idle state, but creating a missing one also
    // needs `admin_idle`.
    ImGui::BeginDisabled(!(idle && !staged && !setup_open && (admin_idle || listed)));
    if (ImGui::Button("Practice workflow")) {
      input.practice = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!(idle && !state.workflow.id.empty()));
    if (ImGui::Button("Reload review")) {
      input.reload = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Refresh workflow list")) {
      input.refresh_list = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  return input;
}

void apply_workflow_row(TeamState& state, const WorkflowRowInput& input,
                        const LocalCopyServices& services) {
  if (input.open_locally) {
    // The run must be read and both services present before conversion starts; a failure along the
    // way ends in the status text.
    auto read = state.workflow.run_review.whole_run();
    if (!read) {
      state.status_text = fmt::format("Cannot copy workflow: {}", read.error().to_string());
    } else if (services.clock == nullptr || services.validation == nullptr) {
      state.status_text = "Cannot copy workflow: the desktop cannot check reviews.";
    } else {
      auto review =
          workflow::run_to_local_review(*read, *services.clock, services.validation->executor());
      if (!review) {
        state.status_text = fmt::format("Cannot copy workflow: {}", review.error().to_string());
      } else {
        // The loaded review is replaced after the conversion has succeeded, so a failed copy
        // leaves the former one in place. The revision goes back to 0 with it.
        state.investigations.loaded = std::move(*review);
        state.investigations.loaded_revision = 0;
        state.status_text = "Workflow copied to local review.";
      }
    }
  }
  // Checked again here because replacing an open form would discard what was typed and give it
  // another id.
  if (input.new_investigation && !state.workflow.setup && state.review.staged_snapshot.empty()) {
    state.workflow.setup = new_workflow_setup_form();
    state.current_section = TeamSection::investigations;
  }
  if (input.practice) create_practice_workflow(state);
  if (input.reload) request_workflow_detail(state);
  if (input.refresh_list) team_request(state, OpenWorkflowList{});
}

}  // namespace tallyport::gui
