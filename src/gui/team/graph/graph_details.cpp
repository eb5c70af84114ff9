/*
 * Draws the details of the graph's selected node with Dear ImGui and carries out what was clicked
 * there. Drawing takes the team state as const and records clicks in a GraphDetailsInput;
 * apply_graph_details turns that record into changes of selection, section, workflow and review
 * focus. The panel finds the selected id among the document's nodes, gathers its facts, draws a
 * body chosen by the node's kind and then lists the edges that touch it. Both ways out of an
 * indicator share their first guards: an empty id does nothing, and a busy state or unfinished
 * review edits in another workflow leave a status text instead.
 */
#include "gui/team/graph/graph_details.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "gui/team/review/indicator_panel.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

using model::graph::DecisionFacts;
using model::graph::Edge;
using model::graph::Node;
using model::graph::NodeFacts;
using model::graph::OccurrenceFacts;

namespace {

ImU32 detail_colour(std::string_view kind) {
  const GraphRgb c = graph_node_color(kind);
  return IM_COL32(c[0], c[1], c[2], 255);
}

// A wrap position of 0 wraps at the right edge of the content region. The text goes in as a begin
// and end pointer, so the view needs no terminating null and a percent sign in it is not read as a
// format.
void wrapped_plain(std::string_view text) {
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}
void wrapped_mono(const Fonts& fonts, std::string_view text) {
  ImGui::PushFont(fonts.mono);
  wrapped_plain(text);
  ImGui::PopFont();
}
void small_grey(const Fonts& fonts, std::string_view text) {
  ImGui::PushFont(fonts.small);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kSecondary);
  wrapped_plain(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The toolkit's grouped frame around `body`: inner margin 6, the group outline, no fill.
template <typename Body>
void group_frame(Body&& body) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 6.0F, start.y + 6.0F));
  ImGui::BeginGroup();
  // The cursor is already 6 in, so taking 12 off leaves 6 at the right as well: in a width of 300
  // the wrap position lies 294 from the frame's left edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 12.0F);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The height is known only once the body has been drawn and its group closed, so the outline is
  // added afterwards from the group's rectangle.
  const float bottom = ImGui::GetItemRectMax().y + 6.0F;
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + width, bottom),
                                      ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().FrameRounding);
  // Going back to the start and submitting one item of the frame's full size makes the layout
  // continue below the outline. Without it the next item would follow the inner group and run into
  // the bottom margin.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

void decision_group(const TeamState& state, const Fonts& fonts, const Node& node,
                    const DecisionFacts& decision, bool idle, GraphDetailsInput& input) {
  const std::string& workflow_id = decision.workflow_id;
  // A node without an indicator gives an empty id here, and both open functions return at once on
  // an empty id, so a click then changes nothing.
  const std::string indicator_id = node.indicator_id.value_or(std::string());
  // The title and the two buttons wrap within the details column (300 points) rather than run
  // past its edge.
  WrapRow row;
  const std::string title =
      fmt::format("{} · {}", workflow_id, decision_state_text(decision.state));
  ImGui::PushFont(fonts.strong);
  row.next(ImGui::CalcTextSize(title.c_str()).x);
  ImGui::AlignTextToFramePadding();
  plain_label(title);
  ImGui::PopFont();
  // A button is as wide as its text plus the frame padding on both sides, so a padding of 4 adds 8
  // to each width handed to the row.
  const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
  row.next(ImGui::CalcTextSize("Open review").x + padding);
  // The review is held back by more than the discussion is: also while a snapshot is staged or a
  // workflow setup is present. A disabled button reports no click, so the request stays as it was.
  ImGui::BeginDisabled(!idle || !state.review.staged_snapshot.empty() ||
                       state.workflow.setup.has_value());
  if (ImGui::Button("Open review")) input.review = std::pair(workflow_id, indicator_id);
  ImGui::EndDisabled();
  row.next(ImGui::CalcTextSize("Discuss this IOC").x + padding);
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Discuss this IOC")) input.discussion = std::pair(workflow_id, indicator_id);
  ImGui::EndDisabled();
  if (decision.actor_name) {
    plain_label(fmt::format("Reviewed by {} · {}", *decision.actor_name, decision.updated_at));
  }
  if (!decision.reason.empty()) wrapped_plain(decision.reason);
  if (decision.verifier_name) {
    plain_label(fmt::format("Independently verified by {} · {}", *decision.verifier_name,
                            decision.verified_at));
  }
}

void observation_group(const Fonts& fonts, const OccurrenceFacts& occurrence) {
  ImGui::PushFont(fonts.strong);
  wrapped_plain(fmt::format("{} · {}", occurrence.source_name, occurrence.location));
  ImGui::PopFont();
  wrapped_plain(fmt::format("Workflow: {}", occurrence.workflow_id));
  wrapped_mono(fonts, occurrence.context);
  small_grey(fonts, fmt::format("SHA-256: {}", occurrence.source_sha256));
}

void indicator_details(const TeamState& state, const Fonts& fonts, const Node& node,
                       const NodeFacts& facts, bool idle, GraphDetailsInput& input) {
  if (node.state) plain_label(fmt::format("Decision: {}", decision_state_text(*node.state)));
  plain_label(fmt::format("{} source observations", facts.occurrence_count));
  const std::vector<DecisionFacts>& decisions = facts.decisions;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    // Every decision draws the same button labels, and ImGui makes ids from labels. The index on
    // the id stack keeps one decision's buttons apart from the next one's.
    ImGui::PushID(static_cast<int>(i));
    group_frame([&] { decision_group(state, fonts, node, decisions[i], idle, input); });
    ImGui::PopID();
  }
  if (ImGui::CollapsingHeader("Source evidence")) {
    const std::vector<OccurrenceFacts>& occurrences = facts.occurrences;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      group_frame([&] { observation_group(fonts, occurrences[i]); });
      ImGui::PopID();
    }
  }
  // Offered only when the node itself names both a workflow and an indicator. It fills the same
  // request as the button of a decision, which takes the workflow from that decision instead.
  if (node.workflow_id && node.indicator_id) {
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Discuss this IOC in workflow chat")) {
      input.discussion = std::pair(*node.workflow_id, *node.indicator_id);
    }
    ImGui::EndDisabled();
  }
}

void relationship_row(const TeamState& state, const Fonts& fonts, const Node& node,
                      const Edge& edge, const std::vector<std::string>& evidence,
                      GraphDetailsInput& input) {
  // The far end of the edge. For an edge from a node to itself the source matches, so the target,
  // the same node, is taken.
  const std::string& other = edge.source == node.id ? edge.target : edge.source;
  // The id stands in for the label when no node of the document carries it.
  std::string shown = other;
  for (const Node& candidate : state.collaboration.graph.document.nodes) {
    if (candidate.id == other) {
      shown = candidate.label;
      break;
    }
  }
  ImGui::PushStyleColor(ImGuiCol_Text, colour::rgb(126, 166, 216));
  const std::string link = fmt::format("{} → {}", edge.label, shown);
  // The request holds the id, not the label shown, because graph_details_panel finds the selected
  // node by id.
  if (ImGui::Selectable(link.c_str())) input.select_node = other;
  ImGui::PopStyleColor();
  small_grey(fonts,
             edge.workflow_id ? fmt::format("{} · {}", edge.kind, *edge.workflow_id) : edge.kind);
  for (const std::string& line : evidence) wrapped_plain(line);
}

}  // namespace

std::string decision_state_text(std::string_view state) { return decision_state_label(state); }

void graph_details_panel(const TeamState& state, const Fonts& fonts, bool idle,
                         GraphDetailsInput& input) {
  const GraphModel& graph = state.collaboration.graph;
  const std::vector<Node>& nodes = graph.document.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].id == graph.selected_node) {
      const Node copy = nodes[i];
      // The facts are asked for by position, so the index must come from this same node list.
      const NodeFacts facts = graph_node_facts(graph, i);
      graph_node_details(state, fonts, copy, facts, idle, input);
      return;
    }
  }
  plain_label(kGraphSelectHint);
}

// The facts must be those of the given node: its kind decides which of their fields are read,
// while the relationships are matched by the node's id. A node of the last kind gets no body but
// still its relationships.
void graph_node_details(const TeamState& state, const Fonts& fonts, const Node& node,
                        const NodeFacts& facts, bool idle, GraphDetailsInput& input) {
  ImGui::Separator();
  coloured_label(graph_node_kind_label(node.kind), detail_colour(node.kind));
  wrapped_mono(fonts, node.label);
  switch (graph_node_kind(node.kind)) {
    case GraphNodeKind::ioc:
      indicator_details(state, fonts, node, facts, idle, input);
      break;
    case GraphNodeKind::host:
      wrapped_plain(
          "Derived from a URL host or email domain in the imported evidence. This does not "
          "assert that the host was contacted or is malicious.");
      break;
    case GraphNodeKind::source:
      wrapped_plain(fmt::format("Document: {}", facts.name));
      wrapped_mono(fonts, fmt::format("SHA-256: {}", facts.sha256));
      break;
    case GraphNodeKind::member:
      plain_label(fmt::format("Role: {}", role_label(facts.role)));
      plain_label(fmt::format("Member ID: {}", facts.user_id));
      if (facts.revoked_at) {
        wrapped_plain(
            fmt::format("Access revoked: {}. Attribution is retained.", *facts.revoked_at));
      }
      break;
    case GraphNodeKind::workflow:
      plain_label(
          fmt::format("Revision {} · {} indicators", facts.revision, facts.indicator_count));
      break;
    case GraphNodeKind::other:
      break;
  }
  const std::vector<Edge>& all_edges = state.collaboration.graph.document.edges;
  // Positions are kept rather than edges because graph_evidence_lines asks for an edge by its
  // place in the document. An edge from the node to itself passes the test once and is counted
  // once.
  std::vector<std::size_t> edges;
  for (std::size_t i = 0; i < all_edges.size(); ++i) {
    if (all_edges[i].source == node.id || all_edges[i].target == node.id) edges.push_back(i);
  }
  // ImGui takes the id only from the part after the three hash signs, so the header stays open or
  // closed when the count goes from 3 to 4, or another node is selected.
  const std::string header = fmt::format("Relationships ({})###graph_relationships", edges.size());
  if (ImGui::CollapsingHeader(header.c_str())) {
    for (const std::size_t i : edges) {
      const Edge& edge = all_edges[i];
      // Two edges may show the same label and far node, so the edge's id keeps their rows apart.
      ImGui::PushID(edge.id.data(), edge.id.data() + edge.id.size());
      relationship_row(state, fonts, node, edge, graph_evidence_lines(state.collaboration.graph, i),
                       input);
      ImGui::PopID();
    }
  }
}

// When one input holds both requests and neither is refused, the discussion, coming last, decides
// the section that is shown.
void apply_graph_details(TeamState& state, const GraphDetailsInput& input) {
  if (input.select_node) state.collaboration.graph.selected_node = *input.select_node;
  if (input.review) open_indicator_in_review(state, input.review->first, input.review->second);
  if (input.discussion) {
    open_indicator_discussion(state, input.discussion->first, input.discussion->second);
  }
}

// The ids are read again after select_workflow has changed the state, so they must not refer to
// strings it may replace; apply_graph_details passes those of its input.
void open_indicator_discussion(TeamState& state, const std::string& workflow_id,
                               const std::string& indicator_id) {
  if (workflow_id.empty() || indicator_id.empty()) return;
  if (!state.idle()) {
    state.status_text = "Wait for the current team request before opening a discussion.";
    return;
  }
  // Unfinished review edits matter only when the workflow changes; within the current one the
  // discussion opens beside them.
  if (workflow_id != state.workflow.id) {
    if (!team_drafts_clean(state)) {
      state.status_text =
          "Finish or discard your current review edits before changing workflow. Your chat draft "
          "is preserved.";
      return;
    }
    select_workflow(state, workflow_id);
  }
  state.collaboration.team_room_selected = false;
  // Only the attachment is replaced; the other fields of the room's draft are not touched here.
  state.collaboration.room_drafts[workflow_id].attached_indicator_id = indicator_id;
  state.current_section = TeamSection::messages;
  state.collaboration.last_sync_started.reset();
  state.collaboration.composer_wants_keyboard = true;
}

void open_indicator_in_review(TeamState& state, const std::string& workflow_id,
                              const std::string& indicator_id) {
  if (workflow_id.empty() || indicator_id.empty()) return;
  if (!state.idle()) {
    state.status_text = "Wait for the current team request before opening another indicator.";
    return;
  }
  if (workflow_id != state.workflow.id) {
    if (!team_drafts_clean(state)) {
      state.status_text =
          "Finish or discard your current review edits before opening a different workflow. "
          "Your chat draft is preserved.";
      return;
    }
    // The focus is stored before the workflow is selected, and the function ends there: the
    // section, search and focused id are not set on this path.
    state.collaboration.pending_review_focus = indicator_id;
    select_workflow(state, workflow_id);
    return;
  }
  // Asking again for the indicator already in focus is let through even with a reason typed, and a
  // reason of blanks alone counts as empty. With "a" in focus and a reason written, "b" is refused
  // and "a" goes on.
  if (indicator_id != state.review.focused_id &&
      !base::trim(state.review.decision_reason).empty()) {
    state.status_text =
        "Save or clear your current decision reason before focusing a different indicator.";
    return;
  }
  // Drops a focus left waiting by an earlier request for another workflow, so that it cannot
  // replace the one chosen now.
  state.collaboration.pending_review_focus.reset();
  state.current_section = TeamSection::investigations;
  state.collaboration.last_sync_started.reset();
  state.review.focused_id = indicator_id;
  // The search text and the pending-only choice are dropped together with the change of focus, so
  // neither still narrows the list when the scroll to the indicator is asked for.
  state.review.search.clear();
  state.review.pending_only = false;
  state.review.scroll_to_focused = true;
}

}  // namespace tallyport::gui
