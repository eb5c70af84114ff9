/*
 * Draws the decision controls for the current selection and turns a click into a request. The two
 * check results passed in decide which controls are enabled and which sentence a disabled one
 * shows. A click builds its request through `decision_action` and stores it in `pending`, a single
 * slot where a later assignment replaces an earlier one. Discarding drafts is the exception: it
 * changes the state at once.
 */
#include "gui/team/review/team_decision_controls.h"

#include <string>

#include "base/text.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {
namespace {

// A disabled control explains itself on hover.
void explain_when_disabled(bool enabled, std::string_view why) {
  if (enabled || why.empty()) return;
  // Asks about the item drawn last, so this must directly follow the widget. Dear ImGui reports a
  // disabled item as not hovered unless this flag is given.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The copy supplies the terminating zero that a `string_view` does not promise.
    ImGui::SetTooltip("%s", std::string(why).c_str());
  }
}

std::string_view text_of(std::optional<TeamActionBlock> block) {
  return block ? blocked_action_text(*block) : std::string_view();
}

bool action_button(const char* label, bool enabled, std::string_view why) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  explain_when_disabled(enabled, why);
  return pressed && enabled;
}

bool action_item(const char* label, bool enabled, std::string_view why) {
  const bool pressed = ImGui::MenuItem(label, nullptr, false, enabled);
  explain_when_disabled(enabled, why);
  return pressed && enabled;
}

}  // namespace

DecisionControlsOutput team_decision_buttons(TeamState& state,
                                             std::optional<TeamActionBlock> keep_check,
                                             std::optional<TeamActionBlock> selection_check,
                                             std::optional<TeamRequest>& pending) {
  DecisionControlsOutput output;
  // A missing reason does not disable Keep: the click then sets `focus_reason` and leaves
  // `pending` untouched. Any other block, such as `nothing_selected`, disables the button.
  const bool keep_needs_reason = keep_check == TeamActionBlock::keep_needs_reason;
  const bool keep_enabled = !keep_check || keep_needs_reason;
  if (action_button("Keep", keep_enabled, text_of(keep_check))) {
    if (keep_needs_reason) {
      output.focus_reason = true;
    } else {
      pending = decision_action(state, DecisionControl::keep);
    }
  }
  ImGui::SameLine();
  if (action_button("Exclude", !selection_check, text_of(selection_check))) {
    pending = decision_action(state, DecisionControl::exclude);
  }
  ImGui::SameLine();
  if (ImGui::Button("More decisions")) ImGui::OpenPopup("##more_decisions");
  if (ImGui::BeginPopup("##more_decisions")) {
    review_actions_menu(state, selection_check, pending);
    ImGui::EndPopup();
  }
  return output;
}

void review_actions_menu(TeamState& state, std::optional<TeamActionBlock> selection_check,
                         std::optional<TeamRequest>& pending) {
  if (action_item("Mark pending", !selection_check, text_of(selection_check))) {
    pending = decision_action(state, DecisionControl::mark_pending);
  }
  // A reason of two spaces counts as empty here and leaves "Renew validity" disabled, while the
  // discard entry below tests the untrimmed text and stays enabled for it.
  const bool has_reason = !base::trim(state.review.decision_reason).empty();
  const std::string_view renew_why =
      selection_check ? text_of(selection_check) : "Enter a reason before renewing validity.";
  if (action_item("Renew validity", !selection_check && has_reason, renew_why)) {
    pending = decision_action(state, DecisionControl::renew_validity);
  }
  ImGui::Separator();
  const bool has_drafts =
      !state.review.decision_reason.empty() || !state.review.selection_drafts.empty();
  if (action_item("Discard decision drafts", has_drafts, {})) clear_decision_drafts(state);
}

}  // namespace tallyport::gui
