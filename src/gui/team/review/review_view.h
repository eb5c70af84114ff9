#pragma once

// The shared review of the selected workflow: guidance for the member's role, the gate's counts,
// the three steps (import, review, publication), the filtered indicator table of up to 100,000
// rows laid out only where in view, the two-level selection (checked rows, else the focused row)
// capped at 50,000, the focused indicator's panel and the decision area. Drawing returns what
// was pressed; applying it afterwards changes the state and sends the one request.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/publication/publication_step.h"
#include "gui/team/review/indicator_panel.h"
#include "gui/team/review/snapshot_import.h"
#include "gui/team/review/team_action_gate.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The selection of every shared-review action: a copy of the checked rows, else the focused
// row, else nothing. For the moment an action is taken, not for every frame.
IdSet selected_indicator_ids(const TeamState& state);

// The one-line guidance that tells the member's role what to do next.
std::string_view review_guidance(const TeamState& state, bool idle);

// The row filter; `search_key` is already trimmed and lower-cased.
bool review_row_matches_filter(std::string_view search_key, bool pending_only,
                               const server::api::ReviewIndicator& indicator);

// True as soon as one selected id lacks another member's authorship or a completed decision.
bool selection_blocks_verification(const IdSet& selected, const std::string& own_user_id,
                                   const server::api::WorkflowRunReview& review);

// Empties the checks and the focus and clears the three selection flags.
void reset_selection(TeamState& state);

// Recomputes `visible_rows` when the workflow, revision, search key or "Pending only" changed.
void refresh_review_rows(TeamState& state);

struct ReviewViewInput {
  bool filters_changed = false;
  bool clear_selection = false;
  bool select_visible = false;
  bool select_for_verification = false;
  bool discard_other_drafts = false;
  bool lookup_selected = false;
  std::vector<std::pair<std::string, bool>> ticks;  // id, ticked
  std::optional<std::string> focus;
  std::optional<TeamRequest> action;  // decisions and verification
  std::optional<SnapshotImportInput> import;
  std::optional<PublicationInput> publication;
  IndicatorPanelRequests panel;
  bool dismiss_error = false;
};

ReviewViewInput team_review_view(TeamState& state, const Fonts& fonts, float scale, bool idle);
void apply_review_view(TeamState& state, const ReviewViewInput& input, FileDialogs* dialogs);

}  // namespace tallyport::gui
