#pragma once

// The Relationships section of the Team tab: the graph query (search, scope, node limit), the
// client-side filters, the counts and warning lines, the canvas with the selected node's details
// beside it (or below it on a narrow section) and the colour legend. Drawing edits the query
// and filter fields of the graph model in place and returns the rest of what was pressed;
// applying it asks for refreshes, fits and a new layout and carries out the details' requests.

#include <optional>
#include <string>
#include <utility>

#include "gui/fonts.h"
#include "gui/team/graph/graph_details.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// At this width and above the details stand beside the canvas.
inline constexpr float kGraphWideLayout = 850.0F;

struct RelationshipsInput {
  // The search text, the scope or the limit changed, or "Refresh graph" was pressed.
  bool refresh = false;
  bool fit = false;
  bool arrange = false;
  bool clear_selection = false;
  GraphDetailsInput details;
};

// The counts line ("{} nodes · {} relationships · {} of {} matched indicators shown") and the
// limited-view line of `document`; malformed counts read as 0.
std::string graph_counts_text(const model::graph::Document& document);
std::string graph_truncation_text(const model::graph::Document& document);

RelationshipsInput relationships_view(TeamState& state, const Fonts& fonts, bool idle);
void apply_relationships_input(TeamState& state, const RelationshipsInput& input);

}  // namespace tallyport::gui
