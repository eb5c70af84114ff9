/*
 * Gathers decisions that may get a second opinion and builds the request that records it.
 * `verification_selection` collects the ids that pass `eligible_for_verification`, while
 * `verify_action` packs the current selection as it stands when the button is pressed. The
 * confirmation is kept in `verification_confirmed`, which is cleared elsewhere when the selection
 * or the workflow detail changes. The menu functions only report that their entry was chosen.
 */
#include "gui/team/review/verification.h"

#include <imgui.h>

#include "base/text.h"
#include "gui/team/team_dispatch.h"
#include "gui/widgets.h"

namespace tallyport::gui {

bool eligible_for_verification(const server::api::ReviewIndicator& indicator,
                               const std::string& own_user_id) {
  if (!indicator.has_decision || indicator.pending()) return false;
  // A decision without a recorded author is left out, since nothing shows that another member made
  // it.
  if (indicator.author.empty() || indicator.author == own_user_id) return false;
  return !indicator.verified;
}

IdSet verification_selection(const TeamState& state) {
  IdSet ids;
  const std::string& own = identity_user(state).id;
  for (const server::api::ReviewIndicator& indicator : state.workflow.run_review.indicators) {
    // The limit counts ids collected, not rows visited, so ineligible rows do not use it up.
    // Testing before the insert keeps the set from growing past the limit.
    if (ids.size() >= kMaxSelectedIndicators) break;
    if (eligible_for_verification(indicator, own)) ids.insert(indicator.id);
  }
  return ids;
}

VerifyDecisions verify_action(const TeamState& state, std::int64_t revision,
                              const std::string& candidate) {
  // Ticked ids win over the focused one: with three ticked and a fourth focused, three ids are
  // sent. The focused id counts only when nothing is ticked, and with neither the list is empty.
  // This set is a named local because `selection` may refer to it until the ids are copied.
  const IdSet focused_only =
      state.review.focused_id.empty() ? IdSet{} : IdSet{state.review.focused_id};
  const IdSet& selection =
      state.review.checked_ids.empty() ? focused_only : state.review.checked_ids.ids();
  server::api::VerifyRequest body;
  body.expected_revision = revision;
  body.expected_digest = candidate;
  body.ids.assign(selection.begin(), selection.end());
  body.note = std::string(base::trim(state.review.decision_reason));
  return VerifyDecisions{state.workflow.id, std::move(body)};
}

void verification_section(TeamState& state, bool verification_allowed, std::int64_t revision,
                          const std::string& candidate, std::optional<TeamRequest>& pending) {
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Record a second opinion on another member's decisions. This is optional: Publishers and "
      "Administrators can approve and publish their own work.");
  if (!verification_allowed) {
    plain_label(
        "Select completed decisions authored by another member to record independent "
        "verification.");
  }
  ImGui::PopTextWrapPos();
  ImGui::Checkbox("I inspected the selected decisions and their evidence",
                  &state.review.verification_confirmed);
  // The checkbox stays usable while verification is not allowed, so a tick alone does not enable
  // the button.
  const bool enabled = verification_allowed && state.review.verification_confirmed;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button("Verify selected") && enabled) {
    pending = verify_action(state, revision, candidate);
  }
  ImGui::EndDisabled();
}

bool verification_menu(bool gate_passes, bool stale) {
  const bool enabled = gate_passes && !stale;
  const bool chosen =
      ImGui::MenuItem("Select decisions for optional verification", nullptr, false, enabled);
  // Only the enabled entry explains itself; a disabled one shows no tooltip from here.
  if (enabled && ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Record a second opinion on another member's decisions. Publishers do not need this to "
        "publish their own work.");
  }
  if (chosen) ImGui::CloseCurrentPopup();
  return chosen && enabled;
}

bool selection_drafts_menu() {
  const bool chosen = ImGui::MenuItem("Discard other selection drafts");
  if (chosen) ImGui::CloseCurrentPopup();
  return chosen;
}

}  // namespace tallyport::gui
