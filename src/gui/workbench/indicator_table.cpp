// The Review view's central area: the bars, the indicator table with its header and rows, and
// the frame of the inspector panel beside it.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "engine/defang.h"
#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/table_painting.h"
#include "gui/workbench/workbench_texts.h"

namespace tallyport::gui {

namespace {

constexpr ImU32 kHoveredRow = colour::rgb(40, 43, 48);
constexpr ImU32 kEvenRow = colour::rgb(31, 32, 36);

// A check box filling its cell, 5 points in from the sides and 3 from top and bottom.
bool cell_check_box(const char* id, ImVec2 cell_min, bool& ticked, float scale) {
  ImGui::SetCursorScreenPos(ImVec2(cell_min.x + 5.0f * scale, cell_min.y + 3.0f * scale));
  const float side = (kTableRowHeight - 6.0f) * scale;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(0.0f, (side - ImGui::GetFontSize()) / 2.0f));
  const bool changed = ImGui::Checkbox(id, &ticked);
  ImGui::PopStyleVar();
  return changed;
}

void sort_arrow(ImDrawList* draw, ImVec2 min, ImVec2 max, bool descending, float scale) {
  const float cx = max.x - 8.0f * scale;
  const float cy = (min.y + max.y) / 2.0f;
  const float half_w = 3.5f * scale;
  const float half_h = 2.0f * scale;
  if (descending) {
    draw->AddTriangleFilled(ImVec2(cx - half_w, cy - half_h), ImVec2(cx + half_w, cy - half_h),
                            ImVec2(cx, cy + half_h), colour::kSecondary);
  } else {
    draw->AddTriangleFilled(ImVec2(cx, cy - half_h), ImVec2(cx + half_w, cy + half_h),
                            ImVec2(cx - half_w, cy + half_h), colour::kSecondary);
  }
}

}  // namespace

void App::refresh_visible_rows() {
  if (!review_) {
    rows_.clear();
    return;
  }
  RowCacheKey key{
      review_->id,         lower_search_text(search_text_), type_filter_,   decision_filter_,
      rows_.sort_column(), rows_.sort_descending(),         change_counter_};
  if (rows_.refresh(*review_, index_, std::move(key),
                    RowFocus{focused_, reason_text_, evidence_page_})) {
    scroll_request_ = 0;
  }
}

void App::check_all_visible_rows() {
  refresh_visible_rows();
  if (review_) check_all_visible(rows_.visible(), review_->indicators, checked_);
}

void App::move_focus(bool down) {
  refresh_visible_rows();
  if (!review_) return;
  std::optional<FocusMove> move = rows_.move_focus(focused_, index_, down);
  if (!move) return;
  focus_indicator(RowFocus{focused_, reason_text_, evidence_page_},
                  &review_->indicators[rows_.visible()[move->position]]);
  if (move->scroll_to) scroll_request_ = static_cast<int>(*move->scroll_to);
}

void App::review_view() { indicator_table(); }

void App::indicator_table() {
  if (!review_) {
    ImGui::Dummy(ImVec2(0.0f, 32.0f * scale_));
    ImGui::Dummy(ImVec2(0.0f, 22.0f * scale_));
    empty_state();
    return;
  }
  const bool narrow = ImGui::GetContentRegionAvail().x < kNarrowViewWidth * scale_;
  filter_bar(narrow);
  if (narrow) profile_bar();
  if (open_case_) snapshot_compare_panel();
  ImGui::Dummy(ImVec2(0.0f, 4.0f * scale_));
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));

  refresh_visible_rows();
  // The header keeps to the rows' width, which loses the scroll bar once the rows overflow.
  float available = ImGui::GetContentRegionAvail().x;
  const float rows_height = ImGui::GetContentRegionAvail().y - kTableRowHeight * scale_;
  if (static_cast<float>(rows_.visible().size()) * kTableRowHeight * scale_ > rows_height) {
    available -= ImGui::GetStyle().ScrollbarSize;
  }
  const ColumnWidths widths = column_widths(available / scale_);
  table_header(widths);
  if (!rows_.visible().empty()) {
    table_rows(widths);
  } else {
    ImGui::Dummy(ImVec2(0.0f, 18.0f * scale_));
    coloured_label(review_->indicators.empty() ? kNoIndicators : kNoMatchingRows,
                   colour::kSecondary);
  }
}

void App::table_header(const ColumnWidths& widths) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = kTableRowHeight * scale_;
  const ImVec2 max(min.x + width, min.y + height);
  draw->AddRectFilled(min, max, colour::kWindow);

  const std::vector<std::size_t>& visible = rows_.visible();
  bool all = rows_.header_checked(index_, checked_);
  if (cell_check_box("##check_all_visible", min, all, scale_)) {
    set_visible_checked(visible, review_->indicators, checked_, all);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Check all visible indicators");

  float x = min.x + widths.check * scale_;
  for (std::size_t c = 0; c < kSortColumns; ++c) {
    const auto column = static_cast<SortColumn>(c);
    const float w = widths.of(column) * scale_;
    if (w == 0.0f) continue;
    const ImVec2 cell_min(x, min.y);
    const ImVec2 cell_max(x + w, max.y);
    x += w;
    ImGui::SetCursorScreenPos(cell_min);
    ImGui::PushID(static_cast<int>(c));
    const bool clicked = ImGui::InvisibleButton("##sort", ImVec2(w, height));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool sorted = column == rows_.sort_column();
    const ImVec2 label_max(sorted ? cell_max.x - 11.0f * scale_ : cell_max.x, cell_max.y);
    paint_cell_text(draw, cell_min, label_max, column_title(column), fonts_.body,
                    hovered ? colour::kText : colour::kSecondary, scale_);
    if (sorted) sort_arrow(draw, cell_min, cell_max, rows_.sort_descending(), scale_);
    if (clicked) rows_.click_header(column);
  }
  draw->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), colour::kRule);
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(width, 0.0f));
}

void App::table_rows(const ColumnWidths& widths) {
  const float row_height = kTableRowHeight * scale_;
  const std::size_t count = rows_.visible().size();
  if (scroll_request_) {
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, static_cast<float>(*scroll_request_) * row_height));
    scroll_request_.reset();
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("##indicator_rows", ImVec2(0.0f, 0.0f), false);
  const float top = ImGui::GetScrollY();
  const float bottom = top + ImGui::GetWindowHeight();
  const RowRange range = rows_in_view(top / scale_, bottom / scale_, kTableRowHeight, count);
  rows_.set_drawn(range);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(1.0f, static_cast<float>(count) * row_height));
  for (std::size_t p = range.first; p < range.end; ++p) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(p) * row_height));
    indicator_row(p, widths);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void App::indicator_row(std::size_t display, const ColumnWidths& widths) {
  const std::size_t position = rows_.visible()[display];
  const model::Indicator& indicator = review_->indicators[position];
  const float row_height = kTableRowHeight * scale_;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 max(min.x + width, min.y + row_height);
  const float check_width = widths.check * scale_;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::PushID(indicator.id.data(), indicator.id.data() + indicator.id.size());

  // The row senses clicks right of its check box, so a click on the box only toggles it.
  ImGui::SetCursorScreenPos(ImVec2(min.x + check_width, min.y));
  const bool clicked =
      ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, width - check_width), row_height));
  const bool row_hovered = ImGui::IsItemHovered();
  const bool double_clicked = row_hovered && ImGui::IsMouseDoubleClicked(0);
  const bool focused = focused_ && *focused_ == indicator.id;
  ImU32 fill = display % 2 == 1 ? colour::kPanel : kEvenRow;
  if (focused) {
    fill = colour::kSelection;
  } else if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max)) {
    fill = kHoveredRow;
  }
  draw->AddRectFilled(min, max, fill);

  if (row_hovered) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(620.0f * scale_);
    std::string defanged = engine::defang_value(indicator.value, indicator.kind);
    plain_label(defanged);
    if (!indicator.observations.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour::kSecondary);
      plain_label(indicator.observations.front().source_name.view());
      ImGui::PopStyleColor();
    }
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    for (const model::Finding& finding : indicator.findings) plain_label(finding.message);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (ImGui::BeginPopupContextItem("##row_menu")) {
    if (ImGui::MenuItem("Copy defanged")) {
      ImGui::SetClipboardText(engine::defang_value(indicator.value, indicator.kind).c_str());
    }
    if (ImGui::MenuItem("Copy canonical")) ImGui::SetClipboardText(indicator.value.c_str());
    ImGui::EndPopup();
  }

  bool ticked = checked_.contains(indicator.id);
  if (cell_check_box("##check", min, ticked, scale_)) {
    if (ticked) {
      checked_.insert(indicator.id);
    } else {
      checked_.erase(indicator.id);
    }
  }

  float x = min.x + check_width;
  auto cell = [&](SortColumn column, std::string_view text, ImFont* font, ImU32 colour) {
    const float w = widths.of(column) * scale_;
    if (w == 0.0f) return;
    paint_cell_text(draw, ImVec2(x, min.y), ImVec2(x + w, max.y), text, font, colour, scale_);
    x += w;
  };
  cell(SortColumn::type, kind_label(indicator.kind), fonts_.body, colour::kSecondary);
  cell(SortColumn::indicator, engine::defang_value(indicator.value, indicator.kind), fonts_.mono,
       colour::kText);
  const model::DecisionState state = indicator.decision.state;
  cell(SortColumn::decision, decision_word(state), fonts_.body,
       state == model::DecisionState::keep ? colour::kKept : colour::kSecondary);
  const std::size_t findings = indicator.findings.size();
  cell(SortColumn::flags, flags_cell(findings), fonts_.body,
       findings > 0 ? colour::kWarning : colour::kSecondary);
  cell(SortColumn::seen, std::to_string(indicator.observations.size()), fonts_.body,
       colour::kSecondary);
  const model::PriorityLevel level =
      position < index_.rows.size() ? index_.rows[position].level : model::PriorityLevel::low;
  cell(SortColumn::priority, priority_word(level), fonts_.body, colour::kSecondary);
  cell(SortColumn::source,
       indicator.observations.empty() ? std::string_view()
                                      : indicator.observations.front().source_name.view(),
       fonts_.body, colour::kSecondary);
  ImGui::PopID();

  if (clicked) {
    focus_indicator(RowFocus{focused_, reason_text_, evidence_page_}, &indicator);
    // Takes keyboard focus from any text field, so the single-key shortcuts work.
    ImGui::ClearActiveID();
  }
  if (double_clicked) inspector_visible_ = true;
}

float App::inspector_side_panel(ImVec2 pos, ImVec2 size) {
  inspector_width_ = std::clamp(inspector_width_, 300.0f, 520.0f);
  const float width = inspector_width_ * scale_;
  ImGui::SetNextWindowPos(ImVec2(pos.x + size.x - width, pos.y));
  ImGui::SetNextWindowSize(ImVec2(width, size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f * scale_, 12.0f * scale_));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::kWindow);
  ImGui::Begin("##inspector", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // The left edge is the resize grip.
  const ImVec2 window_pos = ImGui::GetWindowPos();
  const ImVec2 content = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(window_pos);
  ImGui::InvisibleButton("##inspector_resize", ImVec2(4.0f * scale_, size.y));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
  if (ImGui::IsItemActive()) inspector_width_ -= ImGui::GetIO().MouseDelta.x / scale_;
  ImGui::SetCursorScreenPos(content);

  ImGui::PushFont(fonts_.strong);
  ImGui::AlignTextToFramePadding();
  plain_label("Inspector");
  ImGui::PopFont();
  ImGui::SameLine(ImGui::GetContentRegionMax().x - ImGui::GetFrameHeight());
  if (ImGui::Button("\u00d7")) inspector_visible_ = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Hide inspector (F6)");
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::BeginChild("##inspector_body", ImVec2(0.0f, 0.0f), false);
  indicator_inspector();
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return width;
}

}  // namespace tallyport::gui
