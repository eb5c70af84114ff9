#include "gui/team/graph/graph_details.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "gui/team/indicator_panel.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

using base::json::Value;
using model::graph::Edge;
using model::graph::Node;

namespace {

// A text member of an object; empty for anything else.
std::string detail_text(const Value& object, std::string_view key) {
  const Value* member = json_member(object, key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}
bool has_text(const Value& object, std::string_view key) {
  const Value* member = json_member(object, key);
  return member != nullptr && member->is_string();
}
// An unsigned integer member; negative, fractional or other values count 0.
std::uint64_t unsigned_of(const Value& object, std::string_view key) {
  const Value* member = json_member(object, key);
  if (member == nullptr) return 0;
  if (member->is_u64()) return member->as_u64();
  if (member->is_i64() && member->as_i64() >= 0)
    return static_cast<std::uint64_t>(member->as_i64());
  return 0;
}
// A signed integer member; values above the signed range or of another type count 0.
std::int64_t signed_of(const Value& object, std::string_view key) {
  const Value* member = json_member(object, key);
  if (member == nullptr) return 0;
  if (member->is_i64()) return member->as_i64();
  if (member->is_u64() && member->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(member->as_u64());
  }
  return 0;
}
const Value::Array& detail_array(const Value& object, std::string_view key) {
  static const Value::Array kNone;
  const Value* member = json_member(object, key);
  return member != nullptr && member->is_array() ? member->as_array() : kNone;
}

ImU32 detail_colour(std::string_view kind) {
  const GraphRgb c = graph_node_color(kind);
  return IM_COL32(c[0], c[1], c[2], 255);
}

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
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 12.0F);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 6.0F;
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + width, bottom),
                                      ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().FrameRounding);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

void decision_group(const TeamState& state, const Fonts& fonts, const Node& node,
                    const Value& decision, bool idle, GraphDetailsInput& input) {
  const std::string workflow_id = detail_text(decision, "workflow_id");
  const std::string indicator_id = node.indicator_id.value_or(std::string());
  // The title and the two buttons wrap within the details column (300 points) rather than run
  // past its edge.
  WrapRow row;
  const std::string title =
      fmt::format("{} · {}", workflow_id, decision_state_text(detail_text(decision, "state")));
  ImGui::PushFont(fonts.strong);
  row.next(ImGui::CalcTextSize(title.c_str()).x);
  ImGui::AlignTextToFramePadding();
  plain_label(title);
  ImGui::PopFont();
  const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
  row.next(ImGui::CalcTextSize("Open review").x + padding);
  ImGui::BeginDisabled(!idle || !state.review.staged_snapshot.empty() ||
                       state.workflow.setup.has_value());
  if (ImGui::Button("Open review")) input.review = std::pair(workflow_id, indicator_id);
  ImGui::EndDisabled();
  row.next(ImGui::CalcTextSize("Discuss this IOC").x + padding);
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Discuss this IOC")) input.discussion = std::pair(workflow_id, indicator_id);
  ImGui::EndDisabled();
  if (has_text(decision, "actor_name")) {
    plain_label(fmt::format("Reviewed by {} · {}", detail_text(decision, "actor_name"),
                            detail_text(decision, "updated_at")));
  }
  if (const std::string reason = detail_text(decision, "reason"); !reason.empty())
    wrapped_plain(reason);
  if (has_text(decision, "verifier_name")) {
    plain_label(fmt::format("Independently verified by {} · {}",
                            detail_text(decision, "verifier_name"),
                            detail_text(decision, "verified_at")));
  }
}

void observation_group(const Fonts& fonts, const Value& occurrence) {
  ImGui::PushFont(fonts.strong);
  wrapped_plain(fmt::format("{} · {}", detail_text(occurrence, "source_name"),
                            detail_text(occurrence, "location")));
  ImGui::PopFont();
  wrapped_plain(fmt::format("Workflow: {}", detail_text(occurrence, "workflow_id")));
  wrapped_mono(fonts, detail_text(occurrence, "context"));
  small_grey(fonts, fmt::format("SHA-256: {}", detail_text(occurrence, "source_sha256")));
}

void indicator_details(const TeamState& state, const Fonts& fonts, const Node& node, bool idle,
                       GraphDetailsInput& input) {
  if (node.state) plain_label(fmt::format("Decision: {}", decision_state_text(*node.state)));
  plain_label(fmt::format("{} source observations", unsigned_of(node.details, "occurrence_count")));
  const Value::Array& decisions = detail_array(node.details, "decisions");
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    group_frame([&] { decision_group(state, fonts, node, decisions[i], idle, input); });
    ImGui::PopID();
  }
  if (ImGui::CollapsingHeader("Source evidence")) {
    const Value::Array& occurrences = detail_array(node.details, "occurrences");
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      group_frame([&] { observation_group(fonts, occurrences[i]); });
      ImGui::PopID();
    }
  }
  if (node.workflow_id && node.indicator_id) {
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Discuss this IOC in workflow chat")) {
      input.discussion = std::pair(*node.workflow_id, *node.indicator_id);
    }
    ImGui::EndDisabled();
  }
}

void relationship_row(const TeamState& state, const Fonts& fonts, const Node& node,
                      const Edge& edge, GraphDetailsInput& input) {
  const std::string& other = edge.source == node.id ? edge.target : edge.source;
  std::string shown = other;
  for (const Node& candidate : state.collaboration.graph.document.nodes) {
    if (candidate.id == other) {
      shown = candidate.label;
      break;
    }
  }
  ImGui::PushStyleColor(ImGuiCol_Text, colour::rgb(126, 166, 216));
  const std::string link = fmt::format("{} → {}", edge.label, shown);
  if (ImGui::Selectable(link.c_str())) input.select_node = other;
  ImGui::PopStyleColor();
  small_grey(fonts,
             edge.workflow_id ? fmt::format("{} · {}", edge.kind, *edge.workflow_id) : edge.kind);
  for (std::string_view key : {"reason", "source_name", "updated_at", "approved_at", "component"}) {
    if (has_text(edge.evidence, key)) wrapped_plain(detail_text(edge.evidence, key));
  }
}

}  // namespace

std::string decision_state_text(std::string_view state) { return decision_state_label(state); }

void graph_details_panel(const TeamState& state, const Fonts& fonts, bool idle,
                         GraphDetailsInput& input) {
  const GraphModel& graph = state.collaboration.graph;
  for (const Node& node : graph.document.nodes) {
    if (node.id == graph.selected_node) {
      const Node copy = node;
      graph_node_details(state, fonts, copy, idle, input);
      return;
    }
  }
  plain_label(kGraphSelectHint);
}

void graph_node_details(const TeamState& state, const Fonts& fonts, const Node& node, bool idle,
                        GraphDetailsInput& input) {
  ImGui::Separator();
  coloured_label(graph_node_kind_label(node.kind), detail_colour(node.kind));
  wrapped_mono(fonts, node.label);
  switch (graph_node_kind(node.kind)) {
    case GraphNodeKind::ioc:
      indicator_details(state, fonts, node, idle, input);
      break;
    case GraphNodeKind::host:
      wrapped_plain(
          "Derived from a URL host or email domain in the imported evidence. This does not "
          "assert that the host was contacted or is malicious.");
      break;
    case GraphNodeKind::source:
      wrapped_plain(fmt::format("Document: {}", detail_text(node.details, "name")));
      wrapped_mono(fonts, fmt::format("SHA-256: {}", detail_text(node.details, "sha256")));
      break;
    case GraphNodeKind::member:
      plain_label(fmt::format("Role: {}", role_label(detail_text(node.details, "role"))));
      plain_label(fmt::format("Member ID: {}", detail_text(node.details, "user_id")));
      if (has_text(node.details, "revoked_at")) {
        wrapped_plain(fmt::format("Access revoked: {}. Attribution is retained.",
                                  detail_text(node.details, "revoked_at")));
      }
      break;
    case GraphNodeKind::workflow:
      plain_label(fmt::format("Revision {} · {} indicators", signed_of(node.details, "revision"),
                              unsigned_of(node.details, "indicator_count")));
      break;
    case GraphNodeKind::other:
      break;
  }
  std::vector<const Edge*> edges;
  for (const Edge& edge : state.collaboration.graph.document.edges) {
    if (edge.source == node.id || edge.target == node.id) edges.push_back(&edge);
  }
  const std::string header = fmt::format("Relationships ({})###graph_relationships", edges.size());
  if (ImGui::CollapsingHeader(header.c_str())) {
    for (const Edge* edge : edges) {
      ImGui::PushID(edge->id.data(), edge->id.data() + edge->id.size());
      relationship_row(state, fonts, node, *edge, input);
      ImGui::PopID();
    }
  }
}

void apply_graph_details(TeamState& state, const GraphDetailsInput& input) {
  if (input.select_node) state.collaboration.graph.selected_node = *input.select_node;
  if (input.review) open_indicator_in_review(state, input.review->first, input.review->second);
  if (input.discussion) {
    open_indicator_discussion(state, input.discussion->first, input.discussion->second);
  }
}

void open_indicator_discussion(TeamState& state, const std::string& workflow_id,
                               const std::string& indicator_id) {
  if (workflow_id.empty() || indicator_id.empty()) return;
  if (!state.idle()) {
    state.status_text = "Wait for the current team request before opening a discussion.";
    return;
  }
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
  state.collaboration.room_drafts[workflow_id].attached_indicator_id = indicator_id;
  state.current_section = TeamSection::messages;
  state.collaboration.last_sync_started.reset();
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
    state.collaboration.pending_review_focus = indicator_id;
    select_workflow(state, workflow_id);
    return;
  }
  if (indicator_id != state.review.focused_id &&
      !base::trim(state.review.decision_reason).empty()) {
    state.status_text =
        "Save or clear your current decision reason before focusing a different indicator.";
    return;
  }
  state.collaboration.pending_review_focus.reset();
  state.current_section = TeamSection::investigations;
  state.collaboration.last_sync_started.reset();
  state.review.focused_id = indicator_id;
  state.review.search.clear();
  state.review.pending_only = false;
  state.review.scroll_to_focused = true;
}

}  // namespace tallyport::gui
