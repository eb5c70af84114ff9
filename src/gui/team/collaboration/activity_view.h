#pragma once

// The Live activity section: the audit rows that every live sync brings, newest first, each as
// a sentence with its workflow, reason, note and state and the whole recorded details, and the
// way to the full audit history.

#include <string>
#include <string_view>

#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The sentence of an action code; a code outside the table with its "." and "_" as spaces.
std::string activity_text(std::string_view action);

// Draws the section; "Open full audit history" opens the audit history section.
void activity_view(TeamState& state, const Fonts& fonts, float scale);

}  // namespace tallyport::gui
