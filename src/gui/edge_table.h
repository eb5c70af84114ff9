#pragma once

// The desktop's tables of fixed columns, laid out through ImGui's table interface: the columns
// sit edge to edge from the table's left side, with no padding, borders, resizing or clipping of
// their own, so that a cell starts exactly where its column does and its drawing decides what
// fits. Each table keeps one list of its columns (header, width, how a cell is drawn) and hands
// their widths here.

#include <span>

namespace tallyport::gui {

// Opens a table `width` pixels wide whose columns are `widths` pixels wide, in order; a column of
// width 0 is hidden. Rows then follow with ImGui::TableNextRow and cells with
// ImGui::TableSetColumnIndex. When it answers true, end_edge_table() closes the table.
bool begin_edge_table(const char* id, std::span<const float> widths, float width);
void end_edge_table();

}  // namespace tallyport::gui
