#pragma once

// Painting helpers of the workbench's hand-drawn tables: cells, header rules and the small
// widgets the inspector places. User text reaches ImGui only as text.

#include <imgui.h>

#include <cstddef>
#include <string_view>

#include "gui/fonts.h"
#include "model/enums.h"

namespace tallyport::gui {

// One line of cell text 6 points in from the left edge, vertically centred, cut with "…" to the
// cell width minus 12 points.
void paint_cell_text(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view text, ImFont* font,
                     ImU32 colour, float scale);

// The text tables of windows: one line 6 points in, clipped (without an ellipsis) to the column
// minus 5 points on each side.
// Proportional text is 13 points, monospace 12.5.
void text_table_cell(const Fonts& fonts, ImDrawList* draw, ImVec2 row_min, ImVec2 row_max,
                     std::string_view text, bool monospace, ImU32 colour, float offset, float width,
                     float scale);
// A 24-point header row over the given columns, labels in the weak colour.
void text_table_header(const Fonts& fonts, std::initializer_list<std::string_view> labels,
                       std::initializer_list<float> widths, float scale);
// Allocates one 24-point row sensing clicks and paints its background; true when clicked.
bool text_table_row(std::size_t position, bool selected, float width, float scale, ImVec2& row_min,
                    ImVec2& row_max);

// The type label in the weak colour, then the decision word.
void kind_decision_line(model::IndicatorKind kind, model::DecisionState state);
void copy_value_buttons(model::IndicatorKind kind, std::string_view value);
// The evidence pager; changes `page`.
void previous_next_buttons(std::size_t first, std::size_t& page, std::size_t shown,
                           std::size_t total);

}  // namespace tallyport::gui
