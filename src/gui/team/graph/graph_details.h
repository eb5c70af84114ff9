#pragma once

// What the team server knows of the selected graph node: an indicator's decisions with who made
// and verified them, its source observations and the ways into its discussion and its review;
// the attribution facts of a source document, member, workflow or host; and every node's
// relationships, each leading to the node at its other end. Also the two ways from an
// indicator to the workflow chat and to the review, which the chat uses too.

#include <optional>
#include <string>
#include <utility>

#include "gui/fonts.h"
#include "gui/team/team_state.h"
#include "model/graph.h"

namespace tallyport::gui {

inline constexpr const char* kGraphSelectHint =
    "Select a node to read its evidence and attribution.";

// The clicks of one frame of the details; the later click of a kind replaces the earlier.
struct GraphDetailsInput {
  std::optional<std::string> select_node;
  // (workflow id, indicator id)
  std::optional<std::pair<std::string, std::string>> review;
  std::optional<std::pair<std::string, std::string>> discussion;
};

// The shown text of a decision state: "Pending", "Keep", "Exclude", else the text itself.
std::string decision_state_text(std::string_view state);

// The details column: the selected node's details, or the hint when no node of the document
// has the selected id.
void graph_details_panel(const TeamState& state, const Fonts& fonts, bool idle,
                         GraphDetailsInput& input);
void graph_node_details(const TeamState& state, const Fonts& fonts, const model::graph::Node& node,
                        const model::graph::NodeFacts& facts, bool idle, GraphDetailsInput& input);
// Carries out the requests: the review first, then the discussion.
void apply_graph_details(TeamState& state, const GraphDetailsInput& input);

// Opens the workflow's chat room with the indicator attached to its draft.
void open_indicator_discussion(TeamState& state, const std::string& workflow_id,
                               const std::string& indicator_id);
// Opens the review of the workflow focused on the indicator, loading the workflow first when
// it is not the current one.
void open_indicator_in_review(TeamState& state, const std::string& workflow_id,
                              const std::string& indicator_id);

}  // namespace tallyport::gui
