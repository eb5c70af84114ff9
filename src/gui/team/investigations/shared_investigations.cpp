/*
 * Draws the shared investigations bar and carries out what was clicked in it.
 * show_shared_investigation_picker() reads const state and returns the clicks as
 * SharedInvestigationsInput; apply_shared_investigations() then changes the confirmation and sends
 * the requests. Sharing takes two steps: a first button records a SharedSaveConfirmation, and the
 * draft or submit button sends the review while that record still matches the review, the request
 * generation and the bound revision.
 */
#include "gui/team/investigations/shared_investigations.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/json/writer.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/widgets.h"
#include "model/json_record.h"

namespace tallyport::gui {

namespace {

using base::json::Value;

bool share_idle(const TeamState& state, const WorkbenchFacts& workbench) {
  return state.idle() && workbench.store_at_hand && !workbench.worker_running;
}

bool can_share(const TeamState& state) {
  return identity_user(state).role_at_least(server::api::TeamRole::reviewer);
}

// A confirmation goes stale by comparison, without anyone having to clear it: asked at revision 3,
// it stops matching once the review is bound at 4, and the question disappears. The presence tests
// come first because the later terms read through both the review and the confirmation.
bool confirmation_matches(const TeamState& state, const WorkbenchFacts& workbench,
                          const std::optional<SharedSaveConfirmation>& confirmation) {
  return workbench.review != nullptr && confirmation &&
         confirmation->review_id == workbench.review->id &&
         confirmation->generation == state.requests.generation &&
         confirmation->expected_revision == bound_revision(state, workbench);
}

std::string entry_label(const server::api::InvestigationEntry& entry) {
  return fmt::format("{} (revision {}, {})", entry.title,
                     entry.revision ? std::to_string(*entry.revision) : std::string("null"),
                     entry.submitted ? "submitted for review" : "draft");
}

}  // namespace

// A binding counts when both the server and the review id match; one from another server gives 0.
// That 0 picks the "Share local review…" label and is sent as the expected revision.
std::int64_t bound_revision(const TeamState& state, const WorkbenchFacts& workbench) {
  if (workbench.review == nullptr || !state.investigations.team_binding) return 0;
  const TeamBinding& binding = *state.investigations.team_binding;
  if (binding.server != state.session.server_url || binding.review_id != workbench.review->id) {
    return 0;
  }
  return binding.revision;
}

SharedInvestigationsInput show_shared_investigation_picker(
    const TeamState& state, const WorkbenchFacts& workbench,
    const std::optional<SharedSaveConfirmation>& confirmation, const Fonts& fonts) {
  SharedInvestigationsInput input;
  if (!state.signed_in()) return input;
  const bool idle = share_idle(state, workbench);
  ImGui::AlignTextToFramePadding();
  bold_text(fonts, "Shared investigations");
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Browse team reviews")) input.browse = true;
  ImGui::EndDisabled();
  if (workbench.review != nullptr) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!(idle && can_share(state) && !workbench.snapshot_open));
    if (ImGui::Button(bound_revision(state, workbench) == 0 ? "Share local review…"
                                                            : "Save team revision…")) {
      input.ask = true;
      // GetItemID() reports the last item drawn, so it has to be read before another widget
      // follows.
      input.asked_from = ImGui::GetItemID();
    }
    ImGui::EndDisabled();
    if (confirmation_matches(state, workbench, confirmation)) {
      plain_label(
          "Send the complete current review, including source contents and notes, to this "
          "server?");
      ImGui::BeginDisabled(!(idle && can_share(state)));
      if (ImGui::Button("Save team draft")) input.save = false;
      const ImGuiID draft = ImGui::GetItemID();
      ImGui::SameLine();
      if (ImGui::Button("Submit for team review")) input.save = true;
      const ImGuiID submit = ImGui::GetItemID();
      ImGui::EndDisabled();
      ImGui::SameLine();
      // Cancel sits outside the disabled block, so the question can be dismissed while a request
      // runs.
      const bool cancel = ImGui::Button("Cancel");
      input.cancel =
          confirm_step_cancelled({draft, submit, ImGui::GetItemID()}, cancel, confirmation->opener);
    }
  }
  if (state.investigations.list) {
    if (begin_combo("##shared_investigation_picker", "Open a saved team investigation")) {
      int row = 0;
      for (const server::api::InvestigationEntry& entry : *state.investigations.list) {
        // Two entries may have the same label; the row number keeps their button ids apart.
        ImGui::PushID(row++);
        ImGui::BeginDisabled(!(idle && !workbench.unsaved));
        if (ImGui::Button(entry_label(entry).c_str())) {
          input.open = entry.id;
          ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (workbench.unsaved) {
      plain_label("Save your local changes before opening another investigation.");
    }
  }
  return input;
}

void apply_shared_investigations(TeamState& state, const WorkbenchFacts& workbench,
                                 const SharedInvestigationsInput& input,
                                 std::optional<SharedSaveConfirmation>& confirmation) {
  if (input.browse) team_request(state, ListInvestigations{});
  if (input.ask && workbench.review != nullptr) {
    confirmation = SharedSaveConfirmation{workbench.review->id, state.requests.generation,
                                          bound_revision(state, workbench), input.asked_from};
  }
  if (input.cancel) confirmation.reset();
  // input.save is tested for presence, not for its value: a draft holds false and must pass. The
  // confirmation and the role are checked again here, at the point of sending.
  if (input.save && confirmation_matches(state, workbench, confirmation) && can_share(state)) {
    confirmation.reset();
    // SaveInvestigation::apply() compares this id with the answered one to decide on the binding,
    // so it is set before the request goes out.
    state.investigations.pending_share_id = workbench.review->id;
    // A review bound here at revision 3 sends expected_revision 3; an unbound one sends 0.
    team_request(state, SaveInvestigation{Value::Object{
                            {"expected_revision", Value::integer(bound_revision(state, workbench))},
                            {"review", model::to_json_value(*workbench.review)},
                            {"submit_for_review", *input.save}}});
  }
  if (input.open) {
    team_request(state, OpenInvestigation{*input.open});
  }
}

}  // namespace tallyport::gui
