/*
 * Draws the IOC relationships section and turns what was pressed in it into changes of the graph
 * model. While drawing, the toolbar and filters edit the model's query and filter fields directly,
 * whereas button presses and the details panel's requests are only collected in a
 * RelationshipsInput. apply_relationships_input takes that result afterwards and does the work the
 * drawing recorded: the refresh, the new layout, the fit and the cleared selection. The counts and
 * warnings are read from the model's document, so they describe what was loaded and not what the
 * filters leave visible.
 */
#include "gui/team/graph/relationships_view.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/team/graph/graph_canvas.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "model/enums.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

constexpr std::uint32_t kLimits[] = {50, 150, 250, 500};
constexpr float kDetailsWidth = 300.0F;
constexpr float kDetailsGap = 20.0F;

// A count of a counts object: a non-negative integer, else 0.
std::uint64_t count_of(const Value& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const Value* member = object.find(key);
  if (member == nullptr) return 0;
  // An integer may be held as unsigned or signed, so both forms are tried. A signed 12 reads as
  // 12, while a signed -3 falls through to 0 instead of wrapping to a huge count.
  if (member->is_u64()) return member->as_u64();
  if (member->is_i64() && member->as_i64() >= 0)
    return static_cast<std::uint64_t>(member->as_i64());
  return 0;
}

// A combo that tells its label to the item hooks while closed, as labelled widgets do.
bool labelled_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0) {
  ImGuiContext& g = *GImGui;
  // The id is taken before the combo opens, because an open combo makes its popup the current
  // window and the same label would then hash to another id.
  const ImGuiID id = ImGui::GetID(label);
  const bool open = begin_combo(label, preview, flags);
  // The macro uses the local `g` by name, so that variable must keep its name.
  if (!open) IMGUI_TEST_ENGINE_ITEM_INFO(id, label, 0);
  return open;
}

void graph_toolbar(GraphModel& graph, RelationshipsInput& input) {
  ImGui::SetNextItemWidth(270.0F);
  // Search, scope and limit are part of the query, so a change to one of them needs a refresh and
  // not just a redraw.
  if (text_field_hint("##graph_search", "Find an indicator…", graph.search)) input.refresh = true;
  ImGui::SameLine();
  if (ImGui::Checkbox("Across workflows", &graph.across_workflows)) input.refresh = true;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(130.0F);
  const std::string closed = fmt::format("{} IOC limit", graph.node_limit);
  if (labelled_combo("##graph_limit", closed.c_str())) {
    for (const std::uint32_t limit : kLimits) {
      const std::string option = fmt::format("{} indicators", limit);
      // Selectable must stay the first operand: it draws the row, and a swapped order would leave
      // the current limit out of the list. Picking the current limit again is no change and asks
      // for no refresh.
      if (ImGui::Selectable(option.c_str(), limit == graph.node_limit) &&
          limit != graph.node_limit) {
        graph.node_limit = limit;
        input.refresh = true;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button("Refresh graph")) input.refresh = true;
  ImGui::SameLine();
  if (ImGui::Button("Fit")) input.fit = true;
  ImGui::SameLine();
  if (ImGui::Button("Arrange")) input.arrange = true;
  ImGui::SameLine();
  if (ImGui::Button("Clear selection")) input.clear_selection = true;
}

void graph_filters(GraphModel& graph, RelationshipsInput& input) {
  ImGui::SetNextItemWidth(150.0F);
  const std::string closed =
      graph.filters.type_filter.empty() ? "All IOC types" : graph.filters.type_filter;
  if (labelled_combo("##graph_type", closed.c_str(), ImGuiComboFlags_HeightLarge)) {
    // An empty value stands for no type filter, which is why the shown text and the stored value
    // are passed separately.
    auto option = [&](const std::string& text, const std::string& value) {
      if (ImGui::Selectable(text.c_str(), graph.filters.type_filter == value) &&
          graph.filters.type_filter != value) {
        graph.filters.type_filter = value;
        // The filter works on the document already held, so a new type asks only for a fit to the
        // nodes that remain, without a refresh.
        input.fit = true;
      }
    };
    option("All IOC types", "");
    for (const std::string_view kind : model::EnumTexts<model::IndicatorKind>::texts) {
      option(std::string(kind), std::string(kind));
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::Checkbox("Sources", &graph.filters.show_sources);
  ImGui::SameLine();
  ImGui::Checkbox("People", &graph.filters.show_people);
  ImGui::SameLine();
  ImGui::Checkbox("Host components", &graph.filters.show_hosts);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  coloured_label("Wheel to zoom · drag canvas to pan · click a node for evidence",
                 colour::kSecondary);
}

void graph_legend() {
  for (const char* kind : {"workflow", "source", "ioc", "member", "host"}) {
    const GraphRgb c = graph_node_color(kind);
    coloured_label(fmt::format("● {}", graph_node_kind_label(kind)),
                   IM_COL32(c[0], c[1], c[2], 255));
    // Each entry leaves the cursor on its own row, the last one too, so the NewLine after the loop
    // is what ends the row.
    ImGui::SameLine();
  }
  ImGui::NewLine();
}

}  // namespace

std::string graph_counts_text(const model::graph::Document& document) {
  return fmt::format("{} nodes · {} relationships · {} of {} matched indicators shown",
                     document.nodes.size(), document.edges.size(),
                     count_of(document.counts, "shown_iocs"),
                     count_of(document.counts, "matched_iocs"));
}

std::string graph_truncation_text(const model::graph::Document& document) {
  return fmt::format(
      "Limited view: {} indicators and {} relationships omitted; {} workflows not scanned. Narrow "
      "your search to inspect a smaller set.",
      count_of(document.truncation, "omitted_iocs"), count_of(document.truncation, "omitted_edges"),
      count_of(document.truncation, "workflows_not_scanned"));
}

RelationshipsInput relationships_view(TeamState& state, const Fonts& fonts, bool idle) {
  RelationshipsInput input;
  GraphModel& graph = state.collaboration.graph;
  section_heading(fonts, "IOC relationships");
  // A wrap position of 0 wraps at the right edge of the window's content area. Each push needs its
  // pop, or the wrapping would carry on into the widgets below.
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(
      "Follow an indicator to its source evidence, workflow, reviewer, and verifier. Host "
      "components come from URL or email syntax; they are not enrichment claims.");
  ImGui::PopTextWrapPos();
  graph_toolbar(graph, input);
  graph_filters(graph, input);
  plain_label(graph_counts_text(graph.document));
  if (graph.document.truncated) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(graph_truncation_text(graph.document).c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  if (!graph.document.notice.empty()) coloured_label(graph.document.notice, colour::kSecondary);
  if (!graph.graph_error.empty()) coloured_label(graph.graph_error, colour::kWarning);
  if (graph.loading) spinner_label("Updating relationships…");

  // Without a validation service the canvas gets a null executor, so the painting code has to
  // accept one.
  const GraphPaintServices paint{
      state.services.textures,
      state.services.validation != nullptr ? &state.services.validation->executor() : nullptr};
  const float available = ImGui::GetContentRegionAvail().x;
  // With 850 available, the canvas gets 850 - 300 - 20 = 530 and the details 300. With 849 the
  // canvas takes the full width and the details go below it.
  if (available >= kGraphWideLayout) {
    // The group makes the canvas and all it draws one item, so that SameLine puts the details
    // beside the whole of it.
    ImGui::BeginGroup();
    draw_relationship_graph(graph, fonts, available - kDetailsWidth - kDetailsGap, &paint);
    ImGui::EndGroup();
    ImGui::SameLine(0.0F, kDetailsGap);
    ImGui::BeginChild("##graph_details_column", ImVec2(kDetailsWidth, kGraphCanvasHeight));
    graph_details_panel(state, fonts, idle, input.details);
    // EndChild is due whatever BeginChild returned, unlike EndCombo, which belongs only to an open
    // combo.
    ImGui::EndChild();
  } else {
    draw_relationship_graph(graph, fonts, available, &paint);
    graph_details_panel(state, fonts, idle, input.details);
  }
  graph_legend();
  return input;
}

// Meant to run after the section is drawn, with the input that drawing returned. The flags are
// independent, so several can be carried out in one call.
void apply_relationships_input(TeamState& state, const RelationshipsInput& input) {
  GraphModel& graph = state.collaboration.graph;
  if (input.refresh) request_graph_refresh(state.collaboration);
  if (input.arrange) {
    update_graph_model(graph, true);
    // A new layout can move nodes out of view, so arranging also asks for a fit.
    graph.fit_requested = true;
  }
  if (input.fit) graph.fit_requested = true;
  if (input.clear_selection) graph.selected_node.clear();
  apply_graph_details(state, input.details);
}

}  // namespace tallyport::gui
