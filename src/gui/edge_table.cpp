/*
 * Opens and closes ImGui tables with fixed columns and no cell padding, keeping the padding style
 * pushed from one call to the other.
 */
#include "gui/edge_table.h"

#include <imgui.h>

namespace tallyport::gui {

namespace {

constexpr ImGuiTableFlags kEdgeTable =
    ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings |
    ImGuiTableFlags_NoKeepColumnsVisible | ImGuiTableFlags_NoClip | ImGuiTableFlags_NoPadOuterX |
    ImGuiTableFlags_NoPadInnerX;

}  // namespace

bool begin_edge_table(const char* id, std::span<const float> widths, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0.0f, 0.0f));
  if (!ImGui::BeginTable(id, static_cast<int>(widths.size()), kEdgeTable, ImVec2(width, 0.0f))) {
    // A failed open undoes its own push, so only a true answer calls for end_edge_table.
    ImGui::PopStyleVar();
    return false;
  }
  // A fixed column that cannot be resized takes the width it is given in every frame.
  for (float w : widths) {
    // Hidden columns are still declared, which keeps the indices steady: with widths 80, 0 and
    // 120, the third column is still index 2 and starts at 80.
    ImGui::TableSetupColumn(
        nullptr,
        ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize |
            (w > 0.0f ? ImGuiTableColumnFlags_None : ImGuiTableColumnFlags_Disabled),
        w);
  }
  return true;
}

void end_edge_table() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace tallyport::gui
