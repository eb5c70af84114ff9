/*
 * The three `draw` forms differ only in how they choose rows; each hands them on to `draw_one`,
 * which puts the caller's drawing between the group's two marks. Each asks for the kept row before
 * drawing any, since marking rows goes through the same group.
 */
#include "gui/focus/long_list.h"

#include <imgui.h>

#include <optional>

namespace tallyport::gui {

LongList::LongList(const char* name, std::size_t rows) : group_(name, rows), rows_(rows) {
  group_.drawn_in_part_ = true;
}

void LongList::draw_one(std::size_t row, const DrawRow& draw_row) {
  group_.row(row);
  const float top = ImGui::GetCursorScreenPos().y;
  draw_row(row);
  group_.row_drawn(row, top, ImGui::GetCursorScreenPos().y);
}

void LongList::draw(float pitch, const DrawRow& draw_row) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows_), pitch);
  if (const std::optional<std::size_t> kept = group_.kept_row()) {
    const int line = static_cast<int>(*kept);
    // Half-open, and given before the first `Step`; the clipper merges it with the rows in view.
    clipper.ForceDisplayRangeByIndices(line, line + 1);
  }
  while (clipper.Step()) {
    for (int line = clipper.DisplayStart; line < clipper.DisplayEnd; ++line) {
      draw_one(static_cast<std::size_t>(line), draw_row);
    }
  }
}

void LongList::draw(std::size_t first, std::size_t end, const DrawRow& draw_row) {
  const std::optional<std::size_t> kept = group_.kept_row();
  // With rows 10 to before 20, kept row 3 comes first, 25 comes last, and 12 is left to the loop.
  if (kept && *kept < first) draw_one(*kept, draw_row);
  for (std::size_t row = first; row < end && row < rows_; ++row) draw_one(row, draw_row);
  if (kept && *kept >= end) draw_one(*kept, draw_row);
}

void LongList::draw(const std::function<bool(std::size_t)>& passed_over, const DrawRow& draw_row,
                    const std::function<void()>& before_row) {
  const std::optional<std::size_t> kept = group_.kept_row();
  for (std::size_t row = 0; row < rows_; ++row) {
    if (row != kept && passed_over(row)) continue;
    if (before_row) before_row();
    draw_one(row, draw_row);
  }
}

}  // namespace tallyport::gui
