#pragma once

// Optional independent verification: a Publisher or Administrator records a second opinion on
// completed decisions another member made. The section, its request body, the rule of who may
// be selected for it, and the two menu entries of the review view.

#include <optional>
#include <string>
#include <vector>

#include "gui/team/review/team_action_gate.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// Not pending, decided by another member (a non-empty author other than `own_user_id`), and
// not yet verified.
bool eligible_for_verification(const server::api::ReviewIndicator& indicator,
                               const std::string& own_user_id);

// The first 50,000 eligible indicators of the review, in ascending byte order.
IdSet verification_selection(const TeamState& state);

// The verify request for the current selection.
VerifyDecisions verify_action(const TeamState& state, std::int64_t revision,
                              const std::string& candidate);

// The section's contents: the text, the confirmation (bound to `verification_confirmed`) and
// "Verify selected", which fills `pending`.
void verification_section(TeamState& state, bool verification_allowed, std::int64_t revision,
                          const std::string& candidate, std::optional<TeamRequest>& pending);

// "Select decisions for optional verification": true when chosen.
bool verification_menu(bool gate_passes, bool stale);
// "Discard other selection drafts": true when chosen.
bool selection_drafts_menu();

}  // namespace tallyport::gui
