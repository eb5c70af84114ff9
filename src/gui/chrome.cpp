/*
 * Draws the fixed strips above and below the work area: menus and view tabs with the work's title
 * on top, messages and review counts at the bottom. Both panels read the shared state through
 * parts_, and a click on a tab writes the chosen view back to the shell. Each panel also stores
 * its height, the top one as measured after drawing and the bottom one as computed beforehand. The
 * title and counts are built as plain strings and shortened only when drawn.
 */
#include "gui/chrome.h"

#include <fmt/format.h>
#include <imgui.h>

#include <memory>

#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/updates/update_window.h"
#include "gui/view.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"

namespace tallyport::gui {

// With an open case "North" and an unsaved review "March", this gives "North  /  March *". Either
// one alone is shown by itself, and with neither the untitled name is used.
std::string Chrome::work_title() const {
  const WorkState& work = parts_.work;
  std::string title;
  if (work.review && work.open_case) {
    title = fmt::format("{}  /  {}", work.open_case->name, work.review->title);
  } else if (work.review) {
    title = work.review->title;
  } else if (work.open_case) {
    title = work.open_case->name;
  } else {
    title = std::string(kUntitledReview);
  }
  if (work.unsaved) title += " *";
  return title;
}

// Only the first figure follows the filters: with 12 of 40 rows visible it reads "12 / 40 shown",
// otherwise "40 indicators". Kept, excluded and pending come from the work index. The visible rows
// must be up to date, so status_strip refreshes them before calling this.
std::string Chrome::status_counts() const {
  const WorkState& work = parts_.work;
  const CheckedRows& checked = parts_.workbench_state.checked;
  const WorkbenchState& table = parts_.workbench_state;
  const std::size_t total = work.review ? work.review->indicators.size() : 0;
  const bool filtered = !table.search_text.empty() || table.type_filter || table.decision_filter;
  std::string first = filtered ? fmt::format("{} / {} shown", table.rows.visible().size(), total)
                               : fmt::format("{} indicator{}", total, total == 1 ? "" : "s");
  std::string suffix = checked.empty() ? "" : fmt::format(" · {} checked", checked.size());
  return fmt::format("{}  ·  {} kept  ·  {} excluded  ·  {} pending{}", first, work.index.kept,
                     work.index.excluded, work.index.pending, suffix);
}

// The height is left at 0 for ImGui to fit to the content, then read back before End, while the
// panel is still the current window. The two pushed style variables are popped together, so
// another push here must raise that count.
void Chrome::top_panel(Clock::time_point now) {
  const float scale = parts_.shell.scale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * scale, 3.0f * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##top_panel", nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  menu_bar(now);
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale));
  view_tabs();
  top_height_ = ImGui::GetWindowHeight();
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void Chrome::menu_bar(Clock::time_point now) {
  const float icon = 20.0f * parts_.shell.scale;
  ImGui::Image(icon_, ImVec2(icon, icon));
  ImGui::SameLine();
  ImGui::PushFont(parts_.shell.fonts.strong);
  ImGui::AlignTextToFramePadding();
  plain_label("Tallyport");
  ImGui::PopFont();
  ImGui::SameLine(0.0f, 12.0f * parts_.shell.scale);
  // Read once before the loop, so all menus drawn in a frame are given the same values.
  const bool ready = parts_.work.idle();
  const bool has_review = parts_.work.review.has_value();
  for (const char* name : {"File", "Review", "Intelligence", "View", "Help"}) {
    if (ImGui::Button(name)) ImGui::OpenPopup(name);
    // The menu drops down from its title, rather than opening where the pointer clicked.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
    if (ImGui::BeginPopup(name)) {
      const std::string_view menu = name;
      if (menu == "File") {
        file_menu(ready, has_review);
      } else if (menu == "Review") {
        review_menu(ready, has_review);
      } else if (menu == "Intelligence") {
        intelligence_menu(has_review);
      } else if (menu == "View") {
        view_menu(has_review);
      } else {
        // Help is reached as the remaining case. A new name in the list above needs its own
        // branch, or it would open this menu.
        help_menu(now);
      }
      ImGui::EndPopup();
    }
    ImGui::SameLine();
  }
  parts_.updates.available_menu_item();
  // Ends the row that the SameLine after the last menu button left open.
  ImGui::NewLine();
}

void Chrome::view_tabs() {
  Shell& shell = parts_.shell;
  // The tabs share labels with the menus beside them ("Review"): their own ID scope keeps two
  // widgets of the panel from being one to ImGui.
  ImGui::PushID("view_tabs");
  for (const std::unique_ptr<View>& view : parts_.views.views()) {
    const char* label = view->label();
    // A Selectable without a size takes the whole remaining width, so each tab is sized from its
    // label: 60 pixels of text become 76 at scale 1.
    ImVec2 size = ImGui::CalcTextSize(label);
    size.x += 16.0f * shell.scale;
    size.y = ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    if (ImGui::Selectable(label, shell.view == view->id(), 0, size)) shell.view = view->id();
    ImGui::PopStyleVar();
    ImGui::SameLine();
  }
  ImGui::PopID();
  ImGui::Dummy(ImVec2(10.0f * shell.scale, 0.0f));
  ImGui::SameLine();
  // The rule and the title stand on the tabs' text line.
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", "|");
  ImGui::SameLine();
  std::string title = work_title();
  const bool snapshot = parts_.work.viewed_snapshot.has_value();
  float room = ImGui::GetContentRegionAvail().x;
  // Sets aside space for the snapshot label and its gap. With 400 pixels left and a label 130 wide
  // at scale 1, the title gets 258. In a narrow window the result can be negative, hence the clamp
  // to 0 below.
  if (snapshot) room -= ImGui::CalcTextSize("Read-only publication").x + 12.0f * shell.scale;
  ellipsis_label(title, room > 0 ? room : 0.0f, colour::kSecondary);
  if (snapshot) {
    ImGui::SameLine();
    coloured_label("Read-only publication", colour::kWarning);
  }
}

void Chrome::bottom_panel() {
  const float scale = parts_.shell.scale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Computed rather than measured, because the position depends on it: the panel must end at the
  // bottom of the work area. The 8 is the 4 of padding above and below. A frame height of 24 at
  // scale 1 gives 32, so in an area 800 high starting at 0 the panel begins at 768.
  const float height = ImGui::GetFrameHeight() + 8.0f * scale;
  ImGui::SetNextWindowPos(
      ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - height));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * scale, 4.0f * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##bottom_panel", nullptr, kPanelFlags);
  status_strip();
  bottom_height_ = height;
  ImGui::End();
  ImGui::PopStyleVar(2);
}

// Shares one row between two texts: the message or work state on the left, the counts against the
// right edge. A message is cut to half the width, and the counts to slightly less than half.
void Chrome::status_strip() {
  StatusLine& status = parts_.shell.status;
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  if (const std::optional<StatusMessage>& message = status.message()) {
    // Messages quote names and values of the work, in any script.
    parts_.shell.fonts.want(message->text);
    ellipsis_label(
        message->text, width / 2.0f,
        message->kind == StatusMessage::Kind::error ? colour::kError : colour::kSecondary);
    ImGui::SameLine();
    // Dismissing comes after the last use of the message, which may refer to the status line's own
    // storage.
    if (ImGui::SmallButton("×")) status.dismiss();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Dismiss message");
  } else {
    coloured_label(parts_.work.idle() ? "Ready" : "Working…", colour::kSecondary);
  }
  if (parts_.work.review) {
    // The strip is drawn before the table: the shown rows follow a search typed this frame.
    parts_.workbench.refresh_visible_rows();
    std::string counts = status_counts();
    float counts_width = ImGui::CalcTextSize(counts.c_str()).x;
    // With a width of 600 at scale 1 the counts may take 288. Text 200 wide keeps its size, while
    // text 350 wide is cut to 288. The start is then measured back from the right edge, so the
    // counts stay right-aligned in both cases.
    float room = width / 2.0f - 12.0f * parts_.shell.scale;
    float shown = counts_width < room ? counts_width : room;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - shown);
    ellipsis_label(counts, shown, colour::kSecondary);
  }
}

}  // namespace tallyport::gui
