#pragma once

// The decision controls of the shared review: "Keep", "Exclude" and the "More decisions" menu
// ("Mark pending", "Renew validity", "Discard decision drafts"). They send nothing: a click
// leaves its action in the slot, which the review view posts after drawing.

#include <optional>

#include "gui/team/review/team_action_gate.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// What the controls asked for in this frame besides an action.
struct DecisionControlsOutput {
  // Keep was pressed while it needs a reason: the reason field should take the keyboard focus.
  bool focus_reason = false;
};

// One row: Keep, Exclude and the menu. `keep_check` and `selection_check` are this frame's
// `check_decision_action` and `check_selection_action`.
DecisionControlsOutput team_decision_buttons(TeamState& state,
                                             std::optional<TeamActionBlock> keep_check,
                                             std::optional<TeamActionBlock> selection_check,
                                             std::optional<TeamRequest>& pending);

// The content of the "More decisions" menu.
void review_actions_menu(TeamState& state, std::optional<TeamActionBlock> selection_check,
                         std::optional<TeamRequest>& pending);

}  // namespace tallyport::gui
