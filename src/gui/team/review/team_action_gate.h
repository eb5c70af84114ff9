#pragma once

// The local checks before any change is sent to a shared workflow: which block, if any, keeps an
// action of a class from being sent now, with the one sentence shown for it; the decision rules
// of the shared review; and the decision bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

enum class TeamActionBlock : std::uint8_t {
  not_connected,
  review_role_required,
  publisher_role_required,
  request_running,
  revision_conflict,
  no_snapshot,
  analysis_stale,
  nothing_selected,
  too_many_selected,
  selection_missing,
  keep_needs_reason,
  reason_too_long,
  already_published,
  awaiting_approval,
  no_candidate,
  checks_not_passed,
  confirmation_missing,
};

enum class TeamActionClass : std::uint8_t {
  import_snapshot,
  decide_selection,
  submit_for_approval,
  publish,
  reject_publication,
};

inline constexpr std::size_t kMaxSelectedIndicators = 50'000;
inline constexpr std::size_t kMaxTeamNoteBytes = 8'000;

std::string_view blocked_action_text(TeamActionBlock block);

std::optional<TeamActionBlock> team_action_gate(const TeamState& state, TeamActionClass action,
                                                bool idle);
// Exclude, Mark pending and Renew validity.
std::optional<TeamActionBlock> check_selection_action(const TeamState& state, bool idle);
// Keep.
std::optional<TeamActionBlock> check_decision_action(const TeamState& state, bool idle);
// The facts of the current selection, worked out once per change of the selection or detail.
const SelectionFacts& current_selection_facts(const TeamState& state);
// Brings the facts worked out for `checked_ids` as last marked up to date with the rows ticked and
// unticked since, one id each; called before the set is marked again. Facts of anything else are
// left to be worked out again when next asked.
void follow_selection_edits(const TeamState& state);
// Whether one selected id lacks another member's authorship or a completed decision; worked out
// when first asked after a change.
bool current_selection_blocks_verification(const TeamState& state);
// Whether keeping the selection needs a reason.
bool review_requirements(const WorkflowState& workflow, const IdSet& selection);

enum class DecisionControl : std::uint8_t { keep, exclude, mark_pending, renew_validity };
// The request of a decision control for the current selection, which the review view sends
// after drawing: the decision, or the renewal of validity.
TeamRequest decision_action(const TeamState& state, DecisionControl control);

}  // namespace tallyport::gui
