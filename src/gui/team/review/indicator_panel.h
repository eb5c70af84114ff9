#pragma once

// The panel of the focused indicator in the shared review: its value, the links to its
// relationships and discussion, the consent and lookup of a shared reputation report, the
// report itself, its review priority, how it was decided and verified, its validity, findings
// and evidence. And the review step's lookup row for the selection.

#include <optional>
#include <string>
#include <utility>

#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// What the panel asked for in one frame.
struct IndicatorPanelRequests {
  std::optional<std::pair<std::string, std::string>> relationships;  // value, id
  std::optional<std::string> discussion;                             // id
  std::optional<std::string> lookup;                                 // id
};

// The entry of the last shared report for this id and exactly this value, or null.
const server::api::IntelIndicator* shared_report_entry(const TeamState& state,
                                                       const std::string& id,
                                                       const std::string& value);

// The name shown for a decision's author.
std::string author_name(const TeamState& state, const std::string& author_id,
                        const std::string& own_user_id);

// "Keep", "Exclude", "Pending", any other state as stored.
std::string decision_state_label(std::string_view state);

// Draws the panel of the run's indicator at `position`; the consent box is bound to
// `intel_consent_indicator`.
IndicatorPanelRequests indicator_reputation_panel(TeamState& state, std::size_t position,
                                                  const std::string& own_user_id, bool idle,
                                                  const Fonts& fonts);

// The consent box (bound to `intel_consent_selected`) and "Run intel on selected IOCs" for a
// selection of `count` ids; true when pressed.
bool intel_selection_row(TeamState& state, std::size_t count, bool idle);

}  // namespace tallyport::gui
