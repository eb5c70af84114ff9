// The Review view's central area: the bars, the indicator table with its header and rows, the
// inspector panel beside it, and the view's keys.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <span>
#include <string>
#include <utility>

#include "engine/defang.h"
#include "gui/edge_table.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/focus/keys.h"
#include "gui/focus/long_list.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workbench/table_painting.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workbench/workbench_texts.h"
#include "gui/workbench/workbench_view.h"

namespace tallyport::gui {

namespace {

constexpr ImU32 kHoveredRow = colour::rgb(40, 43, 48);
constexpr ImU32 kEvenRow = colour::rgb(31, 32, 36);

// A check box filling its cell, 5 points in from the sides and 3 from top and bottom.
bool cell_check_box(const char* id, ImVec2 cell_min, bool& ticked, float scale) {
  ImGui::SetCursorScreenPos(ImVec2(cell_min.x + 5.0f * scale, cell_min.y + 3.0f * scale));
  // ImGui makes a check box as high as the font plus twice the vertical frame padding, so the
  // padding is worked out from the wanted side. At scale 1 the side is 21, and a 15-pixel font
  // needs a padding of 3.
  const float side = (kTableRowHeight - 6.0f) * scale;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(0.0f, (side - ImGui::GetFontSize()) / 2.0f));
  const bool changed = ImGui::Checkbox(id, &ticked);
  ImGui::PopStyleVar();
  return changed;
}

ImFont* cell_font(const Fonts& fonts, CellFont font) {
  return font == CellFont::mono ? fonts.mono : fonts.body;
}

// Secondary leaves the switch and shares its return with values outside the enum.
ImU32 cell_colour(CellTone tone) {
  switch (tone) {
    case CellTone::text:
      return colour::kText;
    case CellTone::kept:
      return colour::kKept;
    case CellTone::warning:
      return colour::kWarning;
    case CellTone::secondary:
      break;
  }
  return colour::kSecondary;
}

// The table's columns in pixels: the check box's, then each column's in order.
std::array<float, kSortColumns + 1> pixel_widths(const ColumnWidths& widths, float scale) {
  // Slot 0 is the check box and column c sits in slot c + 1, the same numbering as the ImGui
  // table's columns. A hidden column stays exactly 0, which the drawing loops test for.
  std::array<float, kSortColumns + 1> pixels{};
  pixels[0] = widths.check * scale;
  for (std::size_t c = 0; c < kSortColumns; ++c) pixels[c + 1] = widths.columns[c] * scale;
  return pixels;
}

// Screen y grows downwards, so the descending arrow has its flat side at the smaller y and points
// down. It spans 4.5 to 11.5 points from the cell's right edge, in the strip that table_header
// keeps free of the title.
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

WorkbenchView::WorkbenchView(Shell& shell, Workspace& workspace, Workbench& workbench,
                             WorkState& work, WorkbenchState& state, DialogState& dialogs)
    : View(ViewId::review, "Review", ViewFrame{ImVec2(10.0f, 8.0f)}),
      shell_(shell),
      workspace_(workspace),
      workbench_(workbench),
      work_(work),
      state_(state),
      dialogs_(dialogs) {}

void WorkbenchView::handle_keys() {
  ImGuiIO& io = ImGui::GetIO();
  // While a text field takes input, letters, arrows and Escape belong to it, so none of the keys
  // below act.
  if (io.WantTextInput) return;
  if (ImGui::IsKeyPressed(keys::kF6, false)) state_.inspector_visible = !state_.inspector_visible;
  // Clears the ticks for batch decisions. The focused row stays as it is.
  if (ImGui::IsKeyPressed(keys::kEscape, false)) state_.checked.clear();
  if (io.KeyCtrl && ImGui::IsKeyPressed(keys::letter('A'), false)) {
    workbench_.check_all_visible_rows();
  }
  // Moving the focus needs a review and no running work, but unlike the decisions below it also
  // works while a snapshot is viewed.
  if (work_.idle() && work_.review) {
    // The focused row's keys, Home and End with Ctrl too.
    constexpr std::pair<int, RowStep> kRowKeys[] = {
        {keys::kDown, RowStep::next},        {keys::kUp, RowStep::previous},
        {keys::kPageDown, RowStep::page_on}, {keys::kPageUp, RowStep::page_back},
        {keys::kHome, RowStep::first},       {keys::kEnd, RowStep::last},
    };
    for (const auto& [key, step] : kRowKeys) {
      const bool with_ctrl = key == keys::kHome || key == keys::kEnd;
      // Key repeat is left on here, so a held arrow keeps moving, while the toggles and decisions
      // fire once per press. Ctrl with an arrow or page key does nothing.
      if (ImGui::IsKeyPressed(key) && (!io.KeyCtrl || with_ctrl)) workbench_.move_focus(step);
    }
  }
  // Decisions need a plain letter, idle work and the live review, not a viewed snapshot. The
  // else-if chain applies at most one decision per frame.
  if (io.KeyCtrl || !work_.idle() || !work_.review || work_.viewed_snapshot) return;
  if (ImGui::IsKeyPressed(keys::letter('K'), false)) {
    workbench_.apply_decision(model::DecisionState::keep);
  } else if (ImGui::IsKeyPressed(keys::letter('E'), false)) {
    workbench_.apply_decision(model::DecisionState::exclude);
  } else if (ImGui::IsKeyPressed(keys::letter('R'), false)) {
    workbench_.apply_decision(model::DecisionState::needs_review);
  }
}

void WorkbenchView::draw_content() { indicator_table(); }

void WorkbenchView::indicator_table() {
  // Everything after this block reads the review, so the empty state has to return here.
  if (!work_.review) {
    ImGui::Dummy(ImVec2(0.0f, 32.0f * shell_.scale));
    ImGui::Dummy(ImVec2(0.0f, 22.0f * shell_.scale));
    empty_state();
    return;
  }
  // ImGui measures in pixels and the limit is in points, hence the scale.
  const bool narrow = ImGui::GetContentRegionAvail().x < kNarrowViewWidth * shell_.scale;
  filter_bar(narrow);
  if (narrow) profile_bar();
  if (work_.open_case) snapshot_compare_panel();
  ImGui::Dummy(ImVec2(0.0f, 4.0f * shell_.scale));
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));

  // Has to come before the row count is used for the scroll bar, the header and the rows. A header
  // click is handled later in the frame, so its new order shows after the next refresh.
  workbench_.refresh_visible_rows();
  // The header keeps to the rows' width, which loses the scroll bar once the rows overflow.
  float available = ImGui::GetContentRegionAvail().x;
  const float rows_height = ImGui::GetContentRegionAvail().y - kTableRowHeight * shell_.scale;
  // Predicts the scroll bar before the rows exist: at scale 1, 20 rows need 540 pixels and
  // overflow a space of 500. Without this the header's columns would be out of line with the rows'
  // columns.
  if (static_cast<float>(state_.rows.visible().size()) * kTableRowHeight * shell_.scale >
      rows_height) {
    available -= ImGui::GetStyle().ScrollbarSize;
  }
  // column_widths works in points, so the pixels are divided by the scale here and multiplied
  // again in pixel_widths.
  const ColumnWidths widths = column_widths(available / shell_.scale);
  table_header(widths);
  if (!state_.rows.visible().empty()) {
    table_rows(widths);
  } else {
    // Tells a review without indicators from one whose indicators are all filtered out.
    ImGui::Dummy(ImVec2(0.0f, 18.0f * shell_.scale));
    coloured_label(work_.review->indicators.empty() ? kNoIndicators : kNoMatchingRows,
                   colour::kSecondary);
  }
}

void WorkbenchView::table_header(const ColumnWidths& widths) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = kTableRowHeight * shell_.scale;
  const ImVec2 max(min.x + width, min.y + height);
  draw->AddRectFilled(min, max, colour::kWindow);

  const std::array<float, kSortColumns + 1> pixels = pixel_widths(widths, shell_.scale);
  if (begin_edge_table("##indicator_header", pixels, width)) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
    ImGui::TableSetColumnIndex(0);
    const std::vector<std::size_t>& visible = state_.rows.visible();
    // A local copy that the check box flips on a click. The flipped value then ticks or unticks
    // the visible rows, and ticks on hidden rows are left alone.
    bool all = state_.rows.header_checked(work_.index, state_.checked);
    if (cell_check_box("##check_all_visible", min, all, shell_.scale)) {
      set_visible_checked(visible, work_.review->indicators, state_.checked, all);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Check all visible indicators");
    for (std::size_t c = 0; c < kSortColumns; ++c) {
      const auto column = static_cast<SortColumn>(c);
      const float w = pixels[c + 1];
      // A hidden column is skipped but keeps its table index, so the columns after it need no
      // renumbering.
      if (w == 0.0f) continue;
      ImGui::TableSetColumnIndex(static_cast<int>(c + 1));
      const ImVec2 cell_min(ImGui::GetCursorScreenPos().x, min.y);
      const ImVec2 cell_max(cell_min.x + w, max.y);
      // The sort buttons share one label, so the column number is pushed to give each its own
      // ImGui id.
      ImGui::PushID(static_cast<int>(c));
      const bool clicked = ImGui::InvisibleButton("##sort", ImVec2(w, height));
      ImGui::PopID();
      // Refers to the last item submitted, so it has to stay directly behind the button.
      const bool hovered = ImGui::IsItemHovered();
      const bool sorted = column == state_.rows.sort_column();
      // The sorted column's title ends 11 points early to leave room for the arrow.
      const ImVec2 label_max(sorted ? cell_max.x - 11.0f * shell_.scale : cell_max.x, cell_max.y);
      paint_cell_text(draw, cell_min, label_max, column_title(column), shell_.fonts.body,
                      hovered ? colour::kText : colour::kSecondary, shell_.scale);
      if (sorted) sort_arrow(draw, cell_min, cell_max, state_.rows.sort_descending(), shell_.scale);
      if (clicked) state_.rows.click_header(column);
    }
    end_edge_table();
  }
  draw->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), colour::kRule);
  // Puts the cursor right below the header whatever the table did to it. The zero-height item
  // makes ImGui count the new position in the window's content.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(width, 0.0f));
}

void WorkbenchView::table_rows(const ColumnWidths& widths) {
  const float row_height = kTableRowHeight * shell_.scale;
  const std::size_t count = state_.rows.visible().size();
  // The request is a row number, turned into pixels here; -1 leaves the horizontal scroll alone.
  // It applies to the next window begun, so it must come before BeginChild, and it is reset so
  // that the user can scroll freely afterwards.
  if (state_.scroll_request) {
    ImGui::SetNextWindowScroll(
        ImVec2(-1.0f, static_cast<float>(*state_.scroll_request) * row_height));
    state_.scroll_request.reset();
  }
  // Item spacing would add to the row height, and the scroll arithmetic assumes rows of exactly
  // `row_height`.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("##indicator_rows", ImVec2(0.0f, 0.0f), false);
  const float top = ImGui::GetScrollY();
  const float bottom = top + ImGui::GetWindowHeight();
  const RowRange range =
      rows_in_view(top / shell_.scale, bottom / shell_.scale, kTableRowHeight, count);
  // move_focus reads the whole rows from here, so a key press is judged by the rows last drawn.
  state_.rows.set_drawn(range, rows_wholly_in_view(top / shell_.scale, bottom / shell_.scale,
                                                   kTableRowHeight, count));
  // Only the rows in view are drawn; one empty row stands for those above them and one for
  // those below.
  const float row_width = ImGui::GetContentRegionAvail().x;
  const std::array<float, kSortColumns + 1> pixels = pixel_widths(widths, shell_.scale);
  // The rows' check boxes are one stop of Tab, a list the keys move through.
  LongList rows_stop("##indicator_rows", count);
  if (begin_edge_table("##indicator_table", pixels, row_width)) {
    // The row the keyboard is on, or goes to, is drawn too wherever it lies.
    std::size_t placed = 0;  // the rows laid out so far, drawn or stood for
    rows_stop.draw(range.first, range.end, [&](std::size_t p) {
      // With rows 50 to 69 in view and the keyboard on row 10, this lays out a blank of 10 rows,
      // row 10, a blank of 39 rows, then row 50. It relies on the positions arriving in ascending
      // order.
      if (p > placed) {
        ImGui::TableNextRow(ImGuiTableRowFlags_None, static_cast<float>(p - placed) * row_height);
      }
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      indicator_row(p, pixels, row_width);
      placed = p + 1;
    });
    // Brings the total to `count` rows, so the scroll bar has its full range although few rows are
    // drawn.
    if (placed < count) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, static_cast<float>(count - placed) * row_height);
    }
    end_edge_table();
  }
  // ImGui requires EndChild after every BeginChild, whatever that returned. The spacing was pushed
  // before the child, so it is popped after it.
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void WorkbenchView::indicator_row(std::size_t display, std::span<const float> widths,
                                  float row_width) {
  // `display` counts rows as shown and `position` indexes the review's indicators and the index's
  // rows. Mixing them up would act on another indicator as soon as the table is sorted or
  // filtered.
  const std::size_t position = state_.rows.visible()[display];
  const model::Indicator& indicator = work_.review->indicators[position];
  const float row_height = kTableRowHeight * shell_.scale;
  ImGui::TableSetColumnIndex(0);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + row_width, min.y + row_height);
  const float check_width = widths[0];
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The ImGui ids derive from the indicator's id and not its row number, so an open menu or a held
  // button stays with its indicator when the order changes.
  ImGui::PushID(indicator.id.data(), indicator.id.data() + indicator.id.size());

  // The row senses clicks right of its check box, so a click on the box only toggles it.
  ImGui::SetCursorScreenPos(ImVec2(min.x + check_width, min.y));
  // ImGui does not accept a zero-sized invisible button, hence the minimum width of 1.
  const bool clicked =
      ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, row_width - check_width), row_height));
  const bool row_hovered = ImGui::IsItemHovered();
  const bool double_clicked = row_hovered && ImGui::IsMouseDoubleClicked(0);
  const bool focused = state_.focused && *state_.focused == indicator.id;
  // The stripes follow the display position, so they alternate after sorting too. Focus wins over
  // hover, and the hover test covers the whole row, check box included, while `row_hovered` stops
  // at the box.
  ImU32 fill = display % 2 == 1 ? colour::kPanel : kEvenRow;
  if (focused) {
    fill = colour::kSelection;
  } else if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max)) {
    fill = kHoveredRow;
  }
  ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, fill);

  if (row_hovered) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(620.0f * shell_.scale);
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
  // Attaches to the last item, the row's button, so it has to come before the check box is
  // submitted.
  if (ImGui::BeginPopupContextItem("##row_menu")) {
    if (ImGui::MenuItem("Copy defanged")) {
      ImGui::SetClipboardText(engine::defang_value(indicator.value, indicator.kind).c_str());
    }
    if (ImGui::MenuItem("Copy canonical")) ImGui::SetClipboardText(indicator.value.c_str());
    ImGui::EndPopup();
  }

  // A copy, written back through insert and erase so that the set's version rises and the header
  // check box is worked out again.
  bool ticked = state_.checked.contains(indicator.id);
  if (cell_check_box("##check", min, ticked, shell_.scale)) {
    if (ticked) {
      state_.checked.insert(indicator.id);
    } else {
      state_.checked.erase(indicator.id);
    }
  }
  // The row whose check box the keyboard reached is the focused row, which the decision keys
  // act on.
  if (const KeyboardFocus* keyboard = KeyboardFocus::current();
      keyboard != nullptr && keyboard->focused() == ImGui::GetItemID() && !focused) {
    // Reached only when the row is not focused yet. Repeating it each frame would keep overwriting
    // the reason text being edited and return the evidence to its first page.
    focus_indicator(state_.focus(), &indicator);
  }

  // The index may have no tally for this position; the column functions accept null.
  const model::EvidenceTally* tally =
      position < work_.index.rows.size() ? &work_.index.rows[position] : nullptr;
  for (std::size_t c = 0; c < kSortColumns; ++c) {
    const float w = widths[c + 1];
    if (w == 0.0f) continue;
    ImGui::TableSetColumnIndex(static_cast<int>(c + 1));
    const float x = ImGui::GetCursorScreenPos().x;
    // Held in a local so that its text outlives the painting call.
    const CellText cell = indicator_column(static_cast<SortColumn>(c)).cell(indicator, tally);
    paint_cell_text(draw, ImVec2(x, min.y), ImVec2(x + w, max.y), cell.text,
                    cell_font(shell_.fonts, cell.font), cell_colour(cell.tone), shell_.scale);
  }
  ImGui::PopID();

  // Handled after the row is painted, so the selection colour appears on the next frame.
  if (clicked) {
    focus_indicator(state_.focus(), &indicator);
    // Takes keyboard focus from any text field, so the single-key shortcuts work.
    ImGui::ClearActiveID();
  }
  // Opens the inspector and does not toggle it, so a double click on another row leaves an open
  // one showing.
  if (double_clicked) state_.inspector_visible = true;
}

std::optional<SidePanel> WorkbenchView::side_panel() {
  // Without a review there is no panel, but `inspector_visible` keeps its value and the panel
  // returns with the next review.
  if (!work_.review || !state_.inspector_visible) return std::nullopt;
  return SidePanel{"inspector",
                   "Inspector",
                   "Hide inspector (F6)",
                   state_.inspector_width,
                   state_.inspector_visible,
                   300.0f,
                   520.0f};
}

void WorkbenchView::draw_side_panel_content() { indicator_inspector(); }

}  // namespace tallyport::gui
