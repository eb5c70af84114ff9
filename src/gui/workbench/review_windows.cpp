// The two windows that look at the current review from outside the table: its import issues,
// and the last comparison with a baseline review of the case.

#include "gui/workbench/review_windows.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/defang.h"
#include "gui/focus/long_list.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workbench/table_painting.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workbench/workbench_texts.h"

namespace tallyport::gui {

namespace {

using IndicatorLookup = std::unordered_map<std::string_view, const model::Indicator*>;

// Maps each indicator's id to its address. Both the keys and the pointers refer into the review,
// so the map must not outlive it or survive a change to its indicators. A null review gives an
// empty map, and if an id occurs twice the later indicator wins.
IndicatorLookup lookup_of(const model::Review* review) {
  IndicatorLookup lookup;
  if (!review) return lookup;
  lookup.reserve(review->indicators.size());
  for (const model::Indicator& indicator : review->indicators) lookup[indicator.id] = &indicator;
  return lookup;
}

const model::Indicator* find_in(const IndicatorLookup& lookup, std::string_view id) {
  auto found = lookup.find(id);
  return found == lookup.end() ? nullptr : found->second;
}

// The rows of a text table's scroll area that are in view.
RowRange text_rows_in_view(std::size_t count, float row_height) {
  // Reads the scroll position and height of the current ImGui window, so it must be called between
  // `BeginChild` and `EndChild`; outside, it would measure the enclosing window.
  const float top = ImGui::GetScrollY();
  return rows_in_view(top, top + ImGui::GetWindowHeight(), row_height, count);
}

// A shorter text comes back whole, since `substr` stops at the end.
std::string first_16(std::string_view text) { return std::string(text.substr(0, 16)); }

}  // namespace

// Each window has its own open flag, so both can be shown at once. The flag is also handed to
// `Begin`, which clears it when the user closes the window.
void ReviewWindows::draw() {
  if (state_.issues_open) {
    // The size is only a starting value: ImGui applies it the first time the window appears, and
    // the user's own resizing holds after that. Nothing is saved between runs because of the
    // window flag.
    ImGui::SetNextWindowSize(ImVec2(820.0f * shell_.scale, 440.0f * shell_.scale),
                             ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(600.0f * shell_.scale, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::Begin("Import issues", &state_.issues_open, ImGuiWindowFlags_NoSavedSettings)) {
      import_issues_window();
    }
    // `End` is called whatever `Begin` returned, as ImGui requires even for a collapsed window.
    ImGui::End();
  }
  if (state_.compare_open) {
    ImGui::SetNextWindowSize(ImVec2(920.0f * shell_.scale, 460.0f * shell_.scale),
                             ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(650.0f * shell_.scale, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::Begin("Compare reviews", &state_.compare_open, ImGuiWindowFlags_NoSavedSettings)) {
      compare_reviews_window();
    }
    ImGui::End();
  }
}

void ReviewWindows::import_issues_window() {
  // The window can still be open when no review is, and is then left empty.
  if (!work_.review) return;
  const std::vector<model::ImportIssue>& issues = work_.review->issues;
  ImGui::AlignTextToFramePadding();
  plain_label(rejected_fragments(issues.size()));
  ImGui::SameLine();
  coloured_label("Select a row to inspect its source text.", colour::kSecondary);
  ImGui::Dummy(ImVec2(0.0f, 4.0f * shell_.scale));

  // The selection is kept per review id, so switching reviews brings back each one's own row. A
  // review seen for the first time starts at row 0. This is a reference, so a click in the list
  // below is stored at once.
  std::size_t& selected = state_.issue_selection[work_.review->id];
  const float available = ImGui::GetContentRegionAvail().x;
  // The source column takes 34% within scaled limits and the problem column takes the rest. At
  // scale 1, a width of 800 gives 272 and 528, and a width of 500 gives 190 and 310. Below 340 the
  // problem column stays at 150 and the row grows wider than the window.
  const float source_width =
      std::clamp(available * 0.34f, 190.0f * shell_.scale, 300.0f * shell_.scale);
  const float problem_width = std::max(available - source_width, 150.0f * shell_.scale);
  text_table_header(shell_.fonts, {"Source / location", "Problem"}, {source_width, problem_width},
                    shell_.scale);

  // This is the distance from one row's top to the next, gap included. The visible range, the row
  // positions and the total height all use it and must agree.
  const float row_height = 24.0f * shell_.scale + ImGui::GetStyle().ItemSpacing.y;
  // Leaves 130 scaled units below the list for the source text, but never makes the limit smaller
  // than 130. At scale 1, 400 left gives 270 and 200 left gives 130.
  const float height =
      std::max(ImGui::GetContentRegionAvail().y - 130.0f * shell_.scale, 130.0f * shell_.scale);
  // A few rows take only their own height, so the source text follows directly: three rows of 28
  // need 84.
  const float list_height = std::min(height, static_cast<float>(issues.size()) * row_height);
  if (!issues.empty()) {
    ImGui::BeginChild("import_issues_rows", ImVec2(0.0f, list_height), false);
    const RowRange range = text_rows_in_view(issues.size(), row_height);
    // Taken before the placeholder moves the cursor. It is the top of row 0 on screen and moves
    // with scrolling, so every row can be placed from its index alone.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // An empty item as high as the whole list gives the scroll area its full range although few
    // rows are drawn. The gap after the last row is taken off: 100 rows of 28 with a spacing of 4
    // give 2796.
    ImGui::Dummy(ImVec2(
        1.0f, static_cast<float>(issues.size()) * row_height - ImGui::GetStyle().ItemSpacing.y));
    // The rows are one stop of Tab, a list the keys move through, and Enter or Space selects
    // the one the keyboard is on; only the rows in view are drawn, and that one wherever it
    // lies.
    LongList rows_stop("##issue_rows", issues.size());
    rows_stop.draw(range.first, range.end, [&](std::size_t i) {
      const model::ImportIssue& issue = issues[i];
      ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(i) * row_height));
      ImVec2 min, max;
      // The row fills in `min` and `max`, which the cells below are placed against, so it has to
      // come before them.
      if (text_table_row(i, i == selected, source_width + problem_width, shell_.scale, min, max)) {
        selected = i;
      }
      const std::string source = issue_source(issue);
      // Named by its source for whatever reads the frame's items, as a selectable row would be.
      {
        ImGuiContext& g = *GImGui;
        // ImGui turns this macro into nothing unless its test engine hooks are compiled in.
        IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, (source + "##issue_row").c_str(),
                                    g.LastItemData.StatusFlags);
      }
      if (ImGui::IsItemHovered()) {
        const std::string hover = fmt::format("{}\n{}", source, issue.message);
        ImGui::SetTooltip("%s", hover.c_str());
      }
      ImDrawList* draw = ImGui::GetWindowDrawList();
      text_table_cell(shell_.fonts, draw, min, max, source, false, colour::kText, 0.0f,
                      source_width, shell_.scale);
      text_table_cell(shell_.fonts, draw, min, max, issue.message, false, colour::kText,
                      source_width, problem_width, shell_.scale);
    });
    ImGui::EndChild();
  }

  // Covers an empty list as well as a stored selection that lies past the end of the present list;
  // the source text is then left out.
  if (selected >= issues.size()) return;
  const model::ImportIssue& issue = issues[selected];
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::AlignTextToFramePadding();
  plain_label("Source text");
  ImGui::SameLine();
  // Copies the whole fragment, including what is scrolled out of view below.
  if (ImGui::Button("Copy")) ImGui::SetClipboardText(issue.raw.c_str());
  coloured_label(issue.message, colour::kSecondary);
  ImGui::PushFont(shell_.fonts.mono);
  // Measured with the monospace font already pushed, as it will be drawn. At scale 1 with a
  // spacing of 4, text 60 high gives an area of 64, and text 200 high gives 110 and scrolls.
  const ImVec2 size = ImGui::CalcTextSize(issue.raw.data(), issue.raw.data() + issue.raw.size(),
                                          false, ImGui::GetContentRegionAvail().x);
  ImGui::BeginChild(
      "import_issue_raw",
      ImVec2(0.0f, std::min(110.0f * shell_.scale, size.y + ImGui::GetStyle().ItemSpacing.y)),
      false);
  ImGui::PushTextWrapPos(0.0f);
  plain_label(issue.raw);
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  ImGui::PopFont();
}

void ReviewWindows::compare_reviews_window() {
  if (!state_.comparison) return;
  const model::ReviewDiff& diff = *state_.comparison;
  // The "Before" side is the baseline stored with the comparison, and the "After" side is the
  // review that is open now. Either may be null, which the title row shows as a dash and the
  // lookups treat as an empty review.
  const model::Review* before = state_.comparison_baseline ? &*state_.comparison_baseline : nullptr;
  const model::Review* after = work_.review ? &*work_.review : nullptr;

  // Applies to the small version table only. It is popped outside the `if`, so the style stack
  // stays balanced when `BeginTable` returns false.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14.0f * shell_.scale, 4.0f * shell_.scale));
  if (ImGui::BeginTable("comparison_versions", 3, ImGuiTableFlags_SizingFixedFit)) {
    auto version = [&](std::string_view side, const model::Review* review) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured_label(side, colour::kSecondary);
      ImGui::TableNextColumn();
      plain_label(review ? std::string_view(review->title) : std::string_view("\u2014"));
      ImGui::TableNextColumn();
      coloured_label(review ? first_16(review->created_at) : std::string(), colour::kSecondary);
    };
    version("Before", before);
    version("After", after);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (diff.profile_changed) {
    coloured_label("Profile changed; decisions cannot be reused.", colour::kWarning);
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f * shell_.scale));

  const CompareCategory current = current_category(state_.compare_category, diff);
  // `current` stays fixed during the loop, so the highlight does not jump between buttons within a
  // frame, while `chosen` takes the click and already decides the rows drawn below.
  CompareCategory chosen = current;
  for (std::size_t i = 0; i < kCompareCategories; ++i) {
    const auto category = static_cast<CompareCategory>(i);
    if (i > 0) ImGui::SameLine();
    const std::string text = category_label(diff, category);
    ImGui::PushID(static_cast<int>(i));
    // The width is given explicitly because a selectable with width 0 would stretch over the rest
    // of the line and leave no room for the next category.
    const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 12.0f * shell_.scale,
                      ImGui::GetFrameHeight());
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    if (ImGui::Selectable(text.c_str(), category == current, 0, size)) chosen = category;
    ImGui::PopStyleVar();
    ImGui::PopID();
  }
  state_.compare_category = static_cast<int>(chosen);
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));

  // Both maps are built anew each frame from the reviews as they are now, so no pointer is carried
  // over from one frame to the next.
  const IndicatorLookup before_lookup = lookup_of(before);
  const IndicatorLookup after_lookup = lookup_of(after);
  // The 246 is the sum of the three fixed columns below, 70 + 88 + 88, and has to change with
  // them. At scale 1, a width of 800 leaves 554 for the indicator, which never gets less than 230.
  const float indicator_width =
      std::max(ImGui::GetContentRegionAvail().x - 246.0f * shell_.scale, 230.0f * shell_.scale);
  const float type_width = 70.0f * shell_.scale;
  const float side_width = 88.0f * shell_.scale;
  text_table_header(shell_.fonts, {"Type", "Indicator", "Before", "After"},
                    {type_width, indicator_width, side_width, side_width}, shell_.scale);

  const std::vector<std::string>& ids = category_ids(diff, chosen);
  // Returns before the id and the child are opened, so there is nothing to close here.
  if (ids.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 12.0f * shell_.scale));
    coloured_label("No entries in this category.", colour::kSecondary);
    return;
  }
  const float row_height = 24.0f * shell_.scale + ImGui::GetStyle().ItemSpacing.y;
  const float total_width = type_width + indicator_width + 2.0f * side_width;
  // Each category keeps its own scroll position.
  ImGui::PushID(static_cast<int>(chosen));
  ImGui::BeginChild("comparison_rows", ImVec2(0.0f, 0.0f), false);
  const RowRange range = text_rows_in_view(ids.size(), row_height);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(
      ImVec2(1.0f, static_cast<float>(ids.size()) * row_height - ImGui::GetStyle().ItemSpacing.y));
  // Only the rows in view are drawn. They cannot be selected, so a plain loop is enough and the
  // row's result is ignored.
  for (std::size_t i = range.first; i < range.end; ++i) {
    const std::string& id = ids[i];
    const model::Indicator* old_side = find_in(before_lookup, id);
    const model::Indicator* new_side = find_in(after_lookup, id);
    // The newer side is preferred for the value and kind. An indicator found only in the baseline
    // is shown from there, and an id found in neither review is shown as the bare id with an empty
    // type.
    const model::Indicator* shown = new_side ? new_side : old_side;
    const std::string text = shown ? engine::defang_value(shown->value, shown->kind) : id;

    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(i) * row_height));
    ImVec2 min, max;
    text_table_row(i, false, total_width, shell_.scale, min, max);
    // Read right after the row, because the popup menu below can submit items of its own and
    // `IsItemHovered` would then refer to those.
    const bool hovered = ImGui::IsItemHovered();
    // Gives each row its own context menu; with a shared id, one right-click would open the menu
    // for several rows.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::BeginPopupContextItem("copy_indicator_menu")) {
      // Copies the defanged text as shown in the row, not the stored value.
      if (ImGui::MenuItem("Copy indicator")) ImGui::SetClipboardText(text.c_str());
      ImGui::EndPopup();
    }
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    text_table_cell(shell_.fonts, draw, min, max,
                    shown ? model::as_text(shown->kind) : std::string_view(), shell_.fonts.body,
                    colour::kSecondary, 0.0f, type_width, shell_.scale);
    text_table_cell(shell_.fonts, draw, min, max, text, true, colour::kText, type_width,
                    indicator_width, shell_.scale);
    // An indicator missing on one side is passed as null, so `compare_decision` must accept that.
    text_table_cell(shell_.fonts, draw, min, max, compare_decision(old_side), false, colour::kText,
                    type_width + indicator_width, side_width, shell_.scale);
    text_table_cell(shell_.fonts, draw, min, max, compare_decision(new_side), false, colour::kText,
                    type_width + indicator_width + side_width, side_width, shell_.scale);
    // The tooltip gives the full text, which the cell may not have room for, followed by the
    // details of whichever sides exist.
    if (hovered) {
      ImGui::BeginTooltip();
      ImGui::PushFont(shell_.fonts.mono);
      plain_label(text);
      ImGui::PopFont();
      ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
      ImGui::Separator();
      ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
      if (old_side) {
        for (const std::string& line : compare_side_lines("Before", *old_side)) plain_label(line);
      }
      if (new_side) {
        for (const std::string& line : compare_side_lines("After", *new_side)) plain_label(line);
      }
      ImGui::EndTooltip();
    }
  }
  // The child ends before the id is popped: ImGui keeps an id stack per window, and the category
  // id was pushed on the parent's.
  ImGui::EndChild();
  ImGui::PopID();
}

}  // namespace tallyport::gui
