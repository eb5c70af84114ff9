// The Profiles view: choosing, importing, saving and resetting the active profile, and the
// editor of its kinds, review requirements, warning lists and export columns.

#include "gui/views/profiles_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/fs.h"
#include "base/json/writer.h"
#include "engine/export_columns.h"
#include "engine/source_file.h"
#include "engine/warning_list.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/views/profile_editor.h"
#include "gui/views/profiles_state.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "model/json_codec.h"

namespace tallyport::gui {

std::string warning_list_version_text(const base::json::Value& version) {
  return base::json::to_compact(version);
}

// String leaves the switch and shares the final return, which also covers a value that matches no
// enumerator.
std::string_view warning_match_name(model::ListKind kind) {
  switch (kind) {
    case model::ListKind::Hostname:
      return "Hostname";
    case model::ListKind::Cidr:
      return "CIDR";
    case model::ListKind::Substring:
      return "Substring";
    case model::ListKind::String:
      break;
  }
  return "Exact";
}

namespace {

// The headings are an ordinary table row, so they need as many titles as the table has columns; an
// empty title fills the column that holds only buttons.
void header_cells(std::initializer_list<const char*> titles) {
  ImGui::TableNextRow();
  for (const char* title : titles) {
    ImGui::TableNextColumn();
    coloured_label(title, colour::kSecondary);
  }
}

// Reads a file the analyst chose as UTF-8 text of at most 20 MiB.
base::Result<std::string> chosen_text(const std::filesystem::path& path) {
  TP_TRY_ASSIGN(model::SourceInput source, engine::read_source_file(path));
  return source.content.str();
}

}  // namespace

ProfilesView::ProfilesView(Shell& shell, WorkState& work, ProfilesState& state,
                           ProfileEditor& editor)
    : View(ViewId::profiles, "Profiles", ViewFrame{ImVec2(12.0f, 12.0f)}),
      shell_(shell),
      work_(work),
      state_(state),
      editor_(editor) {}

// The profile row stays in place at the top, while the settings scroll below it in a child window.
// Its size of zero on both axes means all the space that is left.
void ProfilesView::draw_content() {
  profile_list_view();
  gap(6.0f * shell_.scale);
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * shell_.scale));
  ImGui::BeginChild("##profile_settings", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  profile_settings_view();
  ImGui::EndChild();
}

void ProfilesView::profile_list_view() {
  const float s = shell_.scale;
  ImGui::SetNextItemWidth(210.0f * s);
  if (begin_combo("##profile_choice", work_.active_profile.name.c_str())) {
    for (std::size_t i = 0; i < state_.profiles.size(); ++i) {
      const model::Profile& profile = state_.profiles[i];
      // Names need not be unique, so the index keeps the entries' ImGui ids apart.
      ImGui::PushID(static_cast<int>(i));
      // The part after "##" is not displayed, but it gives a profile with an empty name a usable
      // label.
      if (ImGui::Selectable(fmt::format("{}##choice", profile.name).c_str(),
                            profile.id == work_.active_profile.id)) {
        // This is a copy, so edits to the active profile leave the list entry as it was. The
        // imported mark goes because the id now belongs to a profile taken from the list, and
        // saving that one needs no confirmation.
        work_.active_profile = profile;
        state_.imported_profile_id.reset();
        shell_.status.set_notice("Profile loaded.");
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button("Import…")) import_profile();
  ImGui::SameLine();
  // Both save buttons are greyed out while work is running; save_profile tests the same condition
  // itself.
  ImGui::BeginDisabled(!work_.idle());
  if (ImGui::Button("Save")) editor_.save_profile(false);
  ImGui::SameLine();
  if (ImGui::Button("Save copy")) editor_.save_profile(true);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Reset")) {
    work_.active_profile = model::Profile::default_profile();
    state_.imported_profile_id.reset();
  }
  ImGui::SameLine();
  ImGui::TextDisabled("%s", "|");
  ImGui::SameLine();
  if (ImGui::Button("Use profile")) {
    // Edits made in the settings are not validated as they are typed, so the check happens here. A
    // profile that fails it keeps the analyst in this view with the error shown.
    if (base::Status valid = shell_.validation->validate_profile(work_.active_profile); !valid) {
      shell_.status.set_error_from(valid.error());
    } else {
      shell_.view = ViewId::review;
      shell_.status.set_notice("Profile selected for the next import.");
    }
  }
}

void ProfilesView::import_profile() {
  // There are three outcomes: an error is reported as having no file chooser, an empty optional
  // means no file was picked and ends quietly, and a path goes on to the import.
  base::Result<std::optional<std::filesystem::path>> chosen =
      shell_.file_dialogs->open_file(FileFilter{"Profile JSON", "json"});
  if (!chosen) {
    shell_.status.set_notice(kNoFileChooser);
    return;
  }
  if (!*chosen) return;
  // The lambda, called on the spot, gives reading, parsing and validating one common way out. The
  // active profile is replaced only after all three succeed, so a bad file leaves it untouched.
  base::Result<model::Profile> imported = [&]() -> base::Result<model::Profile> {
    TP_TRY_ASSIGN(std::string text, chosen_text(**chosen));
    auto profile = model::from_json_bytes<model::Profile>(text);
    if (!profile) return profile.error().to_error();
    TP_TRY_STATUS(shell_.validation->validate_profile(*profile));
    return std::move(profile).value();
  }();
  if (!imported) {
    shell_.status.set_error_from(imported.error());
    return;
  }
  work_.active_profile = std::move(*imported);
  // The id is read from the active profile because the imported value has just been moved from.
  // While this mark stands, a plain save asks before it replaces a stored profile of the same id.
  state_.imported_profile_id = work_.active_profile.id;
  shell_.status.set_notice("Profile imported.");
}

// The widgets edit the active profile in place through this reference, so a change counts at once
// for the session but reaches the store only through a save.
void ProfilesView::profile_settings_view() {
  const float s = shell_.scale;
  model::Profile& profile = work_.active_profile;
  ImGui::BeginGroup();
  // This empty item makes the group at least 980 scaled units wide, so a narrower view scrolls
  // sideways instead of squeezing the settings.
  ImGui::Dummy(ImVec2(980.0f * s, 8.0f * s));

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12.0f * s, 8.0f * s));
  if (ImGui::BeginTable("profile_name_form", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 138.0f * s);
    grid_label("Name");
    ImGui::SetNextItemWidth(420.0f * s);
    text_field("##profile_name", profile.name);
    grid_label("Applies to");
    coloured_label("New reviews", colour::kSecondary);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  gap(10.0f * s);
  section_heading(shell_.fonts, "Extraction");
  const std::vector<model::IndicatorKind> kinds = model::all_indicator_kinds();
  const float right = ImGui::GetContentRegionAvail().x;
  // ImGui does not wrap items by itself, so the loop keeps count of the width used on the current
  // line. With 300 available and boxes of 120, the second box reaches 240 and stays on the line;
  // the third would reach 360, so it starts a new line and the count begins again at 120.
  float used = 0.0f;
  for (model::IndicatorKind kind : kinds) {
    const std::string label(model::as_text(kind));
    // The width a checkbox will take, worked out before it is drawn: the square, the gap to its
    // label, the label text and the spacing to the next item.
    const float width = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                        ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    // The first test keeps the first box from joining the heading's line, and lets a box wider
    // than the whole line still have a line of its own.
    if (used > 0.0f && used + width <= right) {
      ImGui::SameLine();
    } else {
      used = 0.0f;
    }
    used += width;
    bool allowed = std::find(profile.allowed_types.begin(), profile.allowed_types.end(), kind) !=
                   profile.allowed_types.end();
    if (ImGui::Checkbox(label.c_str(), &allowed)) {
      // The kind is erased in either case, so ticking it cannot leave a duplicate. The sort then
      // restores the order of the enumerators, whatever order the boxes were ticked in.
      std::erase(profile.allowed_types, kind);
      if (allowed) {
        profile.allowed_types.push_back(kind);
        std::stable_sort(profile.allowed_types.begin(), profile.allowed_types.end());
      }
    }
  }

  gap(10.0f * s);
  section_heading(shell_.fonts, "Review requirements");
  ImGui::Checkbox("Require a reason to keep a warned indicator",
                  &profile.require_reason_for_warnings);
  ImGui::Checkbox("Require all indicators reviewed before publication",
                  &profile.require_all_reviewed);

  gap(10.0f * s);
  warning_list_editor();
  gap(10.0f * s);
  section_heading(shell_.fonts, "Export");
  ImGui::Checkbox("Defang exported indicators", &profile.export_settings.defang);
  gap(8.0f * s);
  custom_columns_editor();
  gap(8.0f * s);
  coloured_label("Standard exports use the default columns.", colour::kSecondary);
  gap(12.0f * s);
  ImGui::EndGroup();
}

void ProfilesView::warning_list_editor() {
  const float s = shell_.scale;
  std::vector<model::WarningList>& lists = work_.active_profile.warning_lists;
  ImGui::AlignTextToFramePadding();
  bold_text(shell_.fonts, "Warning lists");
  ImGui::SameLine();
  if (ImGui::Button("Add JSON…")) {
    auto chosen = shell_.file_dialogs->open_file(FileFilter{"Warning list JSON", "json"});
    if (!chosen) {
      shell_.status.set_notice(kNoFileChooser);
    } else if (*chosen) {
      // Reading and parsing share one error exit, and a list is appended only when both succeed.
      // Existing lists are not compared, so choosing the same file twice gives two rows.
      base::Result<model::WarningList> list = [&]() -> base::Result<model::WarningList> {
        TP_TRY_ASSIGN(std::string text, chosen_text(**chosen));
        return engine::parse_warninglist_json(text, base::path_text(**chosen));
      }();
      if (!list) {
        shell_.status.set_error_from(list.error());
      } else {
        lists.push_back(std::move(*list));
        shell_.status.set_notice("Warning list added.");
      }
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 3.0f * s));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * s));

  // The row to remove is only noted during the loop. Erasing there would invalidate the reference
  // to the current list and shift the indices of the rows still to be drawn.
  std::optional<std::size_t> remove;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f * s, 2.5f * s));
  if (ImGui::BeginTable("warning_list_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    // Only the name column has a set width, the same 300 scaled units at which its text is cut off
    // below; the others fit their contents.
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 300.0f * s);
    header_cells({"Name", "Match", "Entries", "Version", ""});
    // The warning lists are one stop of Tab, a list the keys move through.
    TabGroup rows_stop("##warning_list_rows", lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const model::WarningList& list = lists[i];
      rows_stop.row(i);
      // Each row has a button labelled "Remove", so the row index is needed to tell them apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ellipsis_label(list.name, 300.0f * s, colour::kText);
      // The hover test refers to the item drawn last, the name, so it has to come before the next
      // column. An empty description would show an empty tooltip.
      if (ImGui::IsItemHovered() && !list.description.empty()) {
        ImGui::SetTooltip("%s", list.description.c_str());
      }
      ImGui::TableNextColumn();
      plain_label(warning_match_name(list.type));
      ImGui::TableNextColumn();
      plain_label(std::to_string(list.list.size()));
      ImGui::TableNextColumn();
      plain_label(warning_list_version_text(list.version));
      ImGui::TableNextColumn();
      if (ImGui::SmallButton("Remove")) remove = i;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (remove) lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(*remove));
  // Tested after the removal, so this text appears in the same frame in which the last list goes.
  if (lists.empty()) {
    coloured_label("No custom lists. Built-in syntax and address checks are enabled.",
                   colour::kSecondary);
  }
}

void ProfilesView::custom_columns_editor() {
  const float s = shell_.scale;
  std::vector<model::ExportColumn>& columns = work_.active_profile.export_settings.columns;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Custom CSV columns");
  ImGui::SameLine();
  // The column is added before the table is drawn, so its row shows in the same frame. It starts
  // with the field "value" under the heading "indicator", both of which can be edited there.
  if (ImGui::SmallButton("Add column")) columns.push_back({"value", "indicator"});

  // Removing and moving both wait until the table is finished, since either would change the
  // columns while the loop holds a reference to one of them.
  std::optional<std::size_t> remove;
  // The two positions to exchange, counted from 0. "Up" in the row shown as 2 records (0, 1), and
  // so does "Down" in the row shown as 1.
  std::optional<std::pair<std::size_t, std::size_t>> swap;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f * s, 2.5f * s));
  if (ImGui::BeginTable("export_columns_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    header_cells({"#", "Field", "Header", "Order", ""});
    for (std::size_t i = 0; i < columns.size(); ++i) {
      model::ExportColumn& column = columns[i];
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      plain_label(std::to_string(i + 1));
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(140.0f * s);
      if (begin_combo(fmt::format("##column{}", i + 1).c_str(), column.field.c_str())) {
        for (std::string_view field : engine::kExportFields) {
          // A string_view need not end in a null character, which the label passed to ImGui must,
          // hence the copy.
          const std::string name(field);
          if (ImGui::Selectable(name.c_str(), name == column.field)) column.field = name;
        }
        ImGui::EndCombo();
      }
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(250.0f * s);
      text_field("##heading", column.heading);
      ImGui::TableNextColumn();
      // The first row cannot move up. The index is unsigned, so i - 1 would wrap round to a huge
      // position there.
      ImGui::BeginDisabled(i == 0);
      if (ImGui::SmallButton("Up")) swap = std::pair(i - 1, i);
      ImGui::EndDisabled();
      // ImGui reports no hover for a disabled item unless asked to; the flag keeps the tooltip on
      // a greyed-out button.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", "Move up");
      }
      ImGui::SameLine();
      // The last row has no row after it, so i + 1 would lie past the end of the columns.
      ImGui::BeginDisabled(i + 1 == columns.size());
      if (ImGui::SmallButton("Down")) swap = std::pair(i, i + 1);
      ImGui::EndDisabled();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", "Move down");
      }
      ImGui::TableNextColumn();
      if (ImGui::SmallButton("Remove")) remove = i;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // Removal comes first and rules out a swap in the same frame, because the recorded positions
  // might no longer exist after the erase.
  if (remove) {
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*remove));
  } else if (swap) {
    std::swap(columns[swap->first], columns[swap->second]);
  }
}

}  // namespace tallyport::gui
