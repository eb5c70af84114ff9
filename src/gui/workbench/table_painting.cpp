/*
 * Paints the cells, header and rows of text tables straight into ImGui draw lists and places the
 * small controls that go with them. A table starts with the header call, then makes one row call
 * per line; the row reserves its space, fills its background and hands back the rectangle its
 * cells are painted in. Cells therefore have to follow their row, or the fill would cover them.
 * Insets, font sizes and row heights are multiplied by the scale here, while column offsets and
 * widths are used as given.
 */
#include "gui/workbench/table_painting.h"

#include <imgui_internal.h>

#include <string>

#include "engine/defang.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workbench/workbench_texts.h"

namespace tallyport::gui {

namespace {

constexpr float kTextTableRowHeight = 24.0f;

}  // namespace

void paint_cell_text(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view text, ImFont* font,
                     ImU32 colour, float scale) {
  // Pushed before measuring, because CalcTextSize and GetFontSize work with the current font.
  ImGui::PushFont(font);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 size = ImGui::CalcTextSize(begin, end);
  const float x = min.x + 6.0f * scale;
  const float right = max.x - 6.0f * scale;
  const float y = min.y + (max.y - min.y - ImGui::GetFontSize()) / 2.0f;
  // A cell of 12 points or less has no room between its two insets and gets no text, but the font
  // is still popped below.
  if (right > x) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::RenderTextEllipsis(draw, ImVec2(x, y), ImVec2(right, y + ImGui::GetFontSize()), right,
                              right, begin, end, &size);
    ImGui::PopStyleColor();
  }
  ImGui::PopFont();
}

void text_table_cell(const Fonts& fonts, ImDrawList* draw, ImVec2 row_min, ImVec2 row_max,
                     std::string_view text, bool monospace, ImU32 colour, float offset, float width,
                     float scale) {
  ImFont* font = monospace ? fonts.mono : fonts.body;
  const float size = (monospace ? 12.5f : 13.0f) * scale;
  const float left = row_min.x + offset;
  // With offset 100, width 80 and scale 1, the clip runs from 105 to 175 and the text starts at
  // 106.
  const ImVec4 clip(left + 5.0f * scale, row_min.y, left + width - 5.0f * scale, row_max.y);
  if (clip.z <= clip.x) return;
  const float y = row_min.y + (row_max.y - row_min.y - size) / 2.0f;
  draw->AddText(font, size, ImVec2(left + 6.0f * scale, y), colour, text.data(),
                text.data() + text.size(), 0.0f, &clip);
}

void text_table_header(const Fonts& fonts, std::initializer_list<std::string_view> labels,
                       std::initializer_list<float> widths, float scale) {
  float total = 0.0f;
  for (float w : widths) total += w;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + total, min.y + kTextTableRowHeight * scale);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, colour::kWindow);
  draw->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), colour::kRule);
  float offset = 0.0f;
  auto width = widths.begin();
  // Labels and widths are walked together, so the shorter list ends the loop.
  for (auto text = labels.begin(); text != labels.end() && width != widths.end(); ++text, ++width) {
    text_table_cell(fonts, draw, min, max, *text, false, colour::kSecondary, offset, *width, scale);
    offset += *width;
  }
  // Painting into the draw list does not move the layout cursor; this does, so the first row lands
  // below the header.
  ImGui::Dummy(ImVec2(total, kTextTableRowHeight * scale));
}

bool text_table_row(std::size_t position, bool selected, float width, float scale, ImVec2& row_min,
                    ImVec2& row_max) {
  row_min = ImGui::GetCursorScreenPos();
  // InvisibleButton asserts on a zero size, hence at least one pixel of width.
  const ImVec2 size(width > 1.0f ? width : 1.0f, kTextTableRowHeight * scale);
  // The rows share the "##row" label, so the position is what keeps their IDs apart.
  ImGui::PushID(static_cast<int>(position));
  const bool clicked = ImGui::InvisibleButton("##row", size);
  ImGui::PopID();
  row_max = ImVec2(row_min.x + size.x, row_min.y + size.y);
  ImU32 fill = position % 2 == 1 ? colour::kWindow : colour::kPanel;
  if (selected) {
    // Selection wins over hover, and hover over the striping.
    fill = colour::kSelection;
  } else if (ImGui::IsItemHovered()) {
    fill = ImGui::GetColorU32(ImGuiCol_FrameBgHovered);
  }
  ImGui::GetWindowDrawList()->AddRectFilled(row_min, row_max, fill);
  return clicked;
}

void kind_decision_line(model::IndicatorKind kind, model::DecisionState state) {
  coloured_label(kind_label(kind), colour::kSecondary);
  ImGui::SameLine();
  coloured_label(decision_word(state),
                 state == model::DecisionState::keep ? colour::kKept : colour::kSecondary);
}

void copy_value_buttons(model::IndicatorKind kind, std::string_view value) {
  if (ImGui::Button("Copy defanged")) {
    ImGui::SetClipboardText(engine::defang_value(value, kind).c_str());
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy canonical")) ImGui::SetClipboardText(std::string(value).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Copy the original active-form value");
}

void previous_next_buttons(std::size_t first, std::size_t& page, std::size_t shown,
                           std::size_t total) {
  ImGui::BeginDisabled(first == 0);
  // Steps from the page shown, which a page number left too large has been limited to.
  if (ImGui::Button("Previous") && first > 0) page = first / kEvidencePageSize - 1;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  plain_label(pager_label(first, shown));
  ImGui::SameLine();
  ImGui::BeginDisabled(first + kEvidencePageSize >= total);
  if (ImGui::Button("Next")) page = first / kEvidencePageSize + 1;
  ImGui::EndDisabled();
}

}  // namespace tallyport::gui
