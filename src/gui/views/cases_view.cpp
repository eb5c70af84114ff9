// The Cases view: creating a case, the case list, and the open case's reviews and publications.

#include "gui/views/cases_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "gui/decision_counts.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/focus/long_list.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/views/cases_state.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workspace.h"
#include "service/case_store.h"

namespace tallyport::gui {

// Only exactly one is singular: 0 cases, 1 case, 2 cases.
std::string case_count_label(std::size_t cases) {
  return fmt::format("{} case{}", cases, cases == 1 ? "" : "s");
}

namespace {

// Both heights are in points and are multiplied by the scale where used. Rows of the case table
// are 2 points higher than their cells; rows of the review history are as high as the cells.
constexpr float kRowHeight = 27.0f;
constexpr float kCellHeight = 25.0f;

// Keeps YYYY-MM-DDTHH:MM and drops the seconds and the zone; a shorter text comes back whole. The
// result points into the argument, which must outlive it.
std::string_view minutes(std::string_view rfc3339) { return rfc3339.substr(0, 16); }

// One header cell: grey text in a cell `width` points wide and 25 high.
void table_header_cell(std::string_view text, float width, float scale) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The empty item reserves the cell, and the text is painted over it without moving the cursor,
  // so a long title cannot shift the next column. The caller ends the header row with NewLine.
  ImGui::Dummy(ImVec2(width, kCellHeight * scale));
  const float y = at.y + (kCellHeight * scale - ImGui::GetTextLineHeight()) / 2.0f;
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 4.0f * scale, y), colour::kSecondary,
                                      text.data(), text.data() + text.size());
  ImGui::SameLine(0.0f, 0.0f);
}

// Moves to the next cell of a row: `width` points from where the previous one started.
struct RowCells {
  float scale;
  // The cursor is read when the object is made, so it must be made at the row's top left, before
  // any cell is drawn.
  float start = ImGui::GetCursorPosX();
  float x = start;
  float y = ImGui::GetCursorPosY();
  // Widths arrive already scaled; only the inset of 4 points is scaled here. From a start of 0 at
  // scale 1, widths of 34 and 200 put the first three cells at 4, 38 and 238. Each place comes
  // from the widths alone, so what a cell draws cannot push its neighbours.
  void next(float width) {
    ImGui::SetCursorPos(
        ImVec2(x + 4.0f * scale, y + (kCellHeight * scale - ImGui::GetFrameHeight()) / 2.0f));
    x += width;
  }
  // Ends the row `height` points below its top.
  void end(float height) const {
    // Goes back to the row's start, so that the next row begins at the left and the step down does
    // not depend on what the cells drew.
    ImGui::SetCursorPos(ImVec2(start, y));
    ImGui::Dummy(ImVec2(0.0f, height));
  }
};

// A text cell, its text level with the buttons of the row.
void text_cell(RowCells& cells, float width, std::string_view text, ImU32 colour) {
  cells.next(width);
  // A button's label sits below its top edge by the frame padding; the same shift puts plain text
  // on that line.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);
  // The 8 points are the inset of 4 on the left and the same on the right.
  ellipsis_label(text, width - 8.0f * cells.scale, colour);
}

}  // namespace

CasesView::CasesView(Shell& shell, Workspace& workspace, WorkState& work, CasesState& state,
                     DialogState& dialogs)
    : View(ViewId::cases, "Cases", ViewFrame{ImVec2(12.0f, 12.0f)}),
      shell_(shell),
      workspace_(workspace),
      work_(work),
      state_(state),
      dialogs_(dialogs) {}

void CasesView::draw_content() {
  const float s = shell_.scale;
  // Rows only note here what was clicked. The requests go out after the loops have ended, so none
  // is handled while a row still refers to the case list or the open case.
  std::optional<std::string> open_case_request;
  std::optional<std::string> open_review_request;
  std::optional<std::string> open_snapshot_request;

  create_case_form();
  gap(6.0f * s);

  const float width = ImGui::GetContentRegionAvail().x;
  // The other four columns take 65 + 70 + 154 + 55 = 344 points, so 26 stay free on the right. A
  // width of 1000 at scale 1 gives the name 630; below 550 it keeps 180 and the row runs wider
  // than the area.
  const float name_width = std::max(width - 370.0f * s, 180.0f * s);
  const float widths[] = {name_width, 65.0f * s, 70.0f * s, 154.0f * s, 55.0f * s};
  const char* titles[] = {"Case", "Reviews", "Published", "Updated (UTC)", ""};
  for (std::size_t i = 0; i < std::size(widths); ++i) table_header_cell(titles[i], widths[i], s);
  ImGui::NewLine();

  // At scale 1, 600 points of remaining height give the table 264, while 800 would give 352 and is
  // held at 300.
  const float height = std::clamp(0.44f * ImGui::GetContentRegionAvail().y, 120.0f * s, 300.0f * s);
  ImGui::BeginChild("##case_table", ImVec2(0.0f, height));
  // The rows are one stop of Tab, a list the keys move through; only those in view are drawn,
  // and the one the keyboard is on, or goes to, wherever it lies.
  LongList rows_stop("##case_rows", state_.cases.size());
  // The full step from one row to the next: ImGui adds its item spacing after the row's closing
  // item. It must agree with what the callback lays out.
  const float row_height = kRowHeight * s + ImGui::GetStyle().ItemSpacing.y;
  rows_stop.draw(row_height, [&](std::size_t index) {
    const int row = static_cast<int>(index);
    const model::CaseSummary& summary = state_.cases[index];
    // Every row has a button labelled Open, so the index keeps their ImGui ids apart.
    ImGui::PushID(row);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool open = work_.open_case && work_.open_case->id == summary.id;
    const ImU32 fill =
        open ? colour::kSelection : (row % 2 == 0 ? colour::kWindow : colour::kPanel);
    // Painted before the cells, since later drawing covers earlier drawing in the same list.
    ImGui::GetWindowDrawList()->AddRectFilled(
        at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + kRowHeight * s), fill);
    RowCells cells{s};
    text_cell(cells, widths[0], summary.name, colour::kText);
    // Asks about the item drawn last, so this must follow the name cell directly.
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", summary.name.c_str());
      if (ImGui::IsMouseDoubleClicked(0)) open_case_request = summary.id;
    }
    text_cell(cells, widths[1], std::to_string(summary.reviews), colour::kText);
    text_cell(cells, widths[2], std::to_string(summary.releases), colour::kText);
    text_cell(cells, widths[3], minutes(summary.updated_at), colour::kSecondary);
    cells.next(widths[4]);
    ImGui::BeginDisabled(!work_.idle());
    if (ImGui::Button("Open")) open_case_request = summary.id;
    ImGui::EndDisabled();
    cells.end(kRowHeight * s);
    ImGui::PopID();
  });
  ImGui::EndChild();
  if (state_.cases.empty()) coloured_label("No saved cases.", colour::kSecondary);
  if (open_case_request)
    workspace_.request_action(AppAction{AppAction::OpenCase{*open_case_request}});

  gap(8.0f * s);
  ImGui::BeginChild("case_record_details");
  case_history_view(open_review_request, open_snapshot_request);
  ImGui::EndChild();
  // Opening a review or a snapshot also turns to the review tab here; the request to open a case
  // above sets no tab.
  if (open_review_request) {
    workspace_.request_action(AppAction{AppAction::OpenCaseReview{*open_review_request}});
    shell_.view = ViewId::review;
  }
  if (open_snapshot_request) {
    workspace_.request_action(AppAction{AppAction::OpenSnapshot{*open_snapshot_request}});
    shell_.view = ViewId::review;
  }
}

void CasesView::create_case_form() {
  const float s = shell_.scale;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Case name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(270.0f * s);
  text_field_hint("##case_name", "New case", dialogs_.case_name);
  ImGui::SameLine();
  // A name of spaces alone counts as empty; create_case trims the name in the same way before
  // storing it.
  const bool named = !base::trim(dialogs_.case_name).empty();
  ImGui::BeginDisabled(!work_.idle() || !named);
  // The label tells whether create_case will also save the current review into the new case.
  if (ImGui::Button(work_.review ? "Create from current review" : "Create case")) create_case();
  ImGui::EndDisabled();
  // ImGui reports no hover on a disabled item unless asked to, and the hint is needed just then.
  // While work runs, the wait text goes before the one about the name.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && (!work_.idle() || !named)) {
    ImGui::SetTooltip("%s",
                      work_.idle() ? "Enter a case name." : std::string(kWaitForOperation).c_str());
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!work_.idle());
  if (ImGui::Button("Refresh")) workspace_.reload_lists();
  ImGui::EndDisabled();
  ImGui::SameLine();
  coloured_label(case_count_label(state_.cases.size()), colour::kSecondary);
}

// Creates the case, saves the current review into it if there is one, and only then makes it the
// open case. Without a store it does nothing. A failure leaves the open case and the typed name as
// they were and shows the error in the status.
void CasesView::create_case() {
  if (!work_.store) return;
  const service::StoreContext context = shell_.store_context();
  base::Result<model::Case> created = service::create_case(
      *work_.store, base::trim(dialogs_.case_name), work_.active_profile, context);
  if (!created) {
    shell_.status.set_error_from(created.error());
    return;
  }
  if (work_.review) {
    if (base::Status saved =
            service::save_review_to_case(*work_.store, *created, *work_.review, context);
        !saved) {
      shell_.status.set_error_from(saved.error());
      // The case was already created when saving its review failed, so the lists are read again
      // here too.
      workspace_.reload_lists();
      return;
    }
  }
  // The case is moved out here, so created must not be read after this line.
  work_.open_case = std::move(*created);
  work_.viewed_snapshot.reset();
  dialogs_.case_name.clear();
  work_.unsaved = false;
  shell_.view = ViewId::review;
  shell_.status.set_notice("Case created.");
  workspace_.reload_lists();
}

// Draws the open case and notes a clicked review or snapshot in the two arguments, which stay
// untouched otherwise; draw_content acts on them.
void CasesView::case_history_view(std::optional<std::string>& open_review,
                                  std::optional<std::string>& open_snapshot) {
  const float s = shell_.scale;
  if (!work_.open_case) {
    gap(10.0f * s);
    coloured_label("Open a case to inspect its review history.", colour::kSecondary);
    return;
  }
  const model::Case& c = *work_.open_case;
  ImGui::PushFont(shell_.fonts.strong);
  plain_label(c.name);
  ImGui::PopFont();
  ImGui::SameLine();
  coloured_label(fmt::format("Profile: {}", c.profile.name), colour::kSecondary);
  gap(8.0f * s);
  section_heading(shell_.fonts, "Review history");

  const float width = ImGui::GetContentRegionAvail().x;
  // The fixed columns take 439 of the 480 points. A width of 1000 at scale 1 gives the title 520;
  // below 660 it keeps 180.
  const float widths[] = {34.0f * s, std::max(width - 480.0f * s, 180.0f * s),
                          76.0f * s, 52.0f * s,
                          68.0f * s, 154.0f * s,
                          55.0f * s};
  const char* titles[] = {"#", "Review", "Indicators", "Kept", "Pending", "Created (UTC)", ""};
  for (std::size_t i = 0; i < std::size(widths); ++i) table_header_cell(titles[i], widths[i], s);
  ImGui::NewLine();
  // Counts down from the size and reads at n - 1, so the unsigned counter never goes below zero
  // and an empty list draws nothing. Three reviews show as 3, 2, 1, each number being the place in
  // the stored order.
  for (std::size_t n = c.reviews.size(); n > 0; --n) {
    const model::Review& entry = c.reviews[n - 1];
    const DecisionCounts counts = count_decisions(entry);
    ImGui::PushID(static_cast<int>(n));
    RowCells cells{s};
    text_cell(cells, widths[0], std::to_string(n), colour::kText);
    text_cell(cells, widths[1], entry.title, colour::kText);
    text_cell(cells, widths[2], std::to_string(counts.total), colour::kText);
    text_cell(cells, widths[3], std::to_string(counts.kept), colour::kText);
    text_cell(cells, widths[4], std::to_string(counts.pending),
              counts.pending > 0 ? colour::kWarning : colour::kSecondary);
    text_cell(cells, widths[5], minutes(entry.created_at), colour::kSecondary);
    cells.next(widths[6]);
    ImGui::BeginDisabled(!work_.idle());
    if (ImGui::Button("Open")) open_review = entry.id;
    ImGui::EndDisabled();
    cells.end(kCellHeight * s);
    ImGui::PopID();
  }
  if (c.reviews.empty()) coloured_label("No reviews in this case.", colour::kSecondary);

  gap(14.0f * s);
  section_heading(shell_.fonts, "Publications");
  if (c.releases.empty()) {
    coloured_label("No publications.", colour::kSecondary);
    return;
  }
  for (std::size_t n = c.releases.size(); n > 0; --n) {
    const model::ReleaseRecord& release = c.releases[n - 1];
    // ImGui remembers by id whether a header is unfolded, so the release's own id keeps that state
    // with it when its place in the list changes.
    ImGui::PushID(release.id.c_str());
    // The part from ## on is not shown but still counts towards the header's id.
    const std::string title =
        fmt::format("{}   {}##publication", release.bundle_name, minutes(release.created_at));
    // The details are laid out only while the header is unfolded.
    if (ImGui::CollapsingHeader(title.c_str())) {
      ImGui::AlignTextToFramePadding();
      plain_label(fmt::format("{} indicators", release.snapshot.indicators.size()));
      ImGui::SameLine();
      if (ImGui::Button("Open snapshot")) open_snapshot = release.id;
      coloured_label(release.sha256, colour::kSecondary);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Publication ZIP SHA-256");
    }
    ImGui::PopID();
  }
}

}  // namespace tallyport::gui
