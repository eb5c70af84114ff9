// The Profiles view: choosing, importing, saving and resetting the active profile, and the
// editor of its kinds, review requirements, warning lists and export columns.

#include "gui/views/profiles_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/json/writer.h"
#include "engine/export_columns.h"
#include "engine/source_file.h"
#include "engine/warning_list.h"
#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "model/json_codec.h"
#include "service/profile_store.h"

namespace tallyport::gui {

std::string warning_list_version_text(const base::json::Value& version) {
  return base::json::to_compact(version);
}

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

void App::profiles_view() {
  profile_list_view();
  gap(6.0f * scale_);
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::BeginChild("##profile_settings", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  profile_settings_view();
  ImGui::EndChild();
}

void App::profile_list_view() {
  const float s = scale_;
  ImGui::SetNextItemWidth(210.0f * s);
  if (ImGui::BeginCombo("##profile_choice", active_profile_.name.c_str())) {
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
      const model::Profile& profile = profiles_[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(fmt::format("{}##choice", profile.name).c_str(),
                            profile.id == active_profile_.id)) {
        active_profile_ = profile;
        dialogs_.imported_profile_id.reset();
        set_notice("Profile loaded.");
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button("Import…")) import_profile();
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle());
  if (ImGui::Button("Save")) save_profile(false);
  ImGui::SameLine();
  if (ImGui::Button("Save copy")) save_profile(true);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Reset")) {
    active_profile_ = model::Profile::default_profile();
    dialogs_.imported_profile_id.reset();
  }
  ImGui::SameLine();
  ImGui::TextDisabled("%s", "|");
  ImGui::SameLine();
  if (ImGui::Button("Use profile")) {
    if (base::Status valid = validation_->validate_profile(active_profile_); !valid) {
      set_error_from(valid.error());
    } else {
      view_ = View::review;
      set_notice("Profile selected for the next import.");
    }
  }
}

void App::import_profile() {
  base::Result<std::optional<std::filesystem::path>> chosen =
      file_dialogs_->open_file(FileFilter{"Profile JSON", "json"});
  if (!chosen) {
    set_notice(kNoFileChooser);
    return;
  }
  if (!*chosen) return;
  base::Result<model::Profile> imported = [&]() -> base::Result<model::Profile> {
    TP_TRY_ASSIGN(std::string text, chosen_text(**chosen));
    auto profile = model::from_json_bytes<model::Profile>(text);
    if (!profile) return profile.error().to_error();
    TP_TRY_STATUS(validation_->validate_profile(*profile));
    return std::move(profile).value();
  }();
  if (!imported) {
    set_error_from(imported.error());
    return;
  }
  active_profile_ = std::move(*imported);
  dialogs_.imported_profile_id = active_profile_.id;
  set_notice("Profile imported.");
}

void App::save_profile(bool copy) {
  if (!idle()) return;
  model::Profile profile = active_profile_;
  if (copy || profile.id == "default") profile.id = new_id_();
  // An imported profile carries the id it was exported with; saving it over the stored
  // profile of that id waits for the analyst to confirm.
  if (!copy && dialogs_.imported_profile_id == profile.id &&
      service::find_profile(*store_, profile.id, store_context())) {
    dialogs_.profile_overwrite = std::move(profile);
    return;
  }
  store_profile(std::move(profile));
}

void App::store_profile(model::Profile profile) {
  if (base::Status saved = service::save_profile(*store_, profile, store_context()); !saved) {
    set_error_from(saved.error());
    return;
  }
  active_profile_ = std::move(profile);
  dialogs_.imported_profile_id.reset();
  reload_lists();
  set_notice("Profile saved.");
}

void App::profile_overwrite_dialog() {
  if (!dialogs_.profile_overwrite) return;
  const float s = scale_;
  modals_.begin("Replace saved profile", 390.0f * s);
  bool cancel = modals_.dismissed();
  bool replace = false;
  bold_text(fonts_, "Replace saved profile");
  gap(8.0f * s);
  ImGui::TextWrapped("%s",
                     fmt::format("A saved profile already has the id {}. Replace it with "
                                 "the imported profile \"{}\"?",
                                 dialogs_.profile_overwrite->id, dialogs_.profile_overwrite->name)
                         .c_str());
  gap(14.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  cancel_and_action("Replace", idle(), cancel, replace);
  modals_.end();
  if (replace) {
    model::Profile profile = std::move(*dialogs_.profile_overwrite);
    dialogs_.profile_overwrite.reset();
    store_profile(std::move(profile));
  } else if (cancel) {
    dialogs_.profile_overwrite.reset();
  }
}

void App::profile_settings_view() {
  const float s = scale_;
  model::Profile& profile = active_profile_;
  ImGui::BeginGroup();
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
  section_heading(fonts_, "Extraction");
  const std::vector<model::IndicatorKind> kinds = model::all_indicator_kinds();
  const float right = ImGui::GetContentRegionAvail().x;
  float used = 0.0f;
  for (model::IndicatorKind kind : kinds) {
    const std::string label(model::as_text(kind));
    const float width = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                        ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    if (used > 0.0f && used + width <= right) {
      ImGui::SameLine();
    } else {
      used = 0.0f;
    }
    used += width;
    bool allowed = std::find(profile.allowed_types.begin(), profile.allowed_types.end(), kind) !=
                   profile.allowed_types.end();
    if (ImGui::Checkbox(label.c_str(), &allowed)) {
      std::erase(profile.allowed_types, kind);
      if (allowed) {
        profile.allowed_types.push_back(kind);
        std::stable_sort(profile.allowed_types.begin(), profile.allowed_types.end());
      }
    }
  }

  gap(10.0f * s);
  section_heading(fonts_, "Review requirements");
  ImGui::Checkbox("Require a reason to keep a warned indicator",
                  &profile.require_reason_for_warnings);
  ImGui::Checkbox("Require all indicators reviewed before publication",
                  &profile.require_all_reviewed);

  gap(10.0f * s);
  warning_list_editor();
  gap(10.0f * s);
  section_heading(fonts_, "Export");
  ImGui::Checkbox("Defang exported indicators", &profile.export_settings.defang);
  gap(8.0f * s);
  custom_columns_editor();
  gap(8.0f * s);
  coloured_label("Standard exports use the default columns.", colour::kSecondary);
  gap(12.0f * s);
  ImGui::EndGroup();
}

void App::warning_list_editor() {
  const float s = scale_;
  std::vector<model::WarningList>& lists = active_profile_.warning_lists;
  ImGui::AlignTextToFramePadding();
  bold_text(fonts_, "Warning lists");
  ImGui::SameLine();
  if (ImGui::Button("Add JSON…")) {
    auto chosen = file_dialogs_->open_file(FileFilter{"Warning list JSON", "json"});
    if (!chosen) {
      set_notice(kNoFileChooser);
    } else if (*chosen) {
      base::Result<model::WarningList> list = [&]() -> base::Result<model::WarningList> {
        TP_TRY_ASSIGN(std::string text, chosen_text(**chosen));
        return engine::parse_warninglist_json(text);
      }();
      if (!list) {
        set_error_from(list.error());
      } else {
        lists.push_back(std::move(*list));
        set_notice("Warning list added.");
      }
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 3.0f * s));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * s));

  std::optional<std::size_t> remove;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f * s, 2.5f * s));
  if (ImGui::BeginTable("warning_list_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, 300.0f * s);
    header_cells({"Name", "Match", "Entries", "Version", ""});
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const model::WarningList& list = lists[i];
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ellipsis_label(list.name, 300.0f * s, colour::kText);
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
  if (lists.empty()) {
    coloured_label("No custom lists. Built-in syntax and address checks are enabled.",
                   colour::kSecondary);
  }
}

void App::custom_columns_editor() {
  const float s = scale_;
  std::vector<model::ExportColumn>& columns = active_profile_.export_settings.columns;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Custom CSV columns");
  ImGui::SameLine();
  if (ImGui::SmallButton("Add column")) columns.push_back({"value", "indicator"});

  std::optional<std::size_t> remove;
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
      if (ImGui::BeginCombo(fmt::format("##column{}", i + 1).c_str(), column.field.c_str())) {
        for (std::string_view field : engine::kExportFields) {
          const std::string name(field);
          if (ImGui::Selectable(name.c_str(), name == column.field)) column.field = name;
        }
        ImGui::EndCombo();
      }
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(250.0f * s);
      text_field("##heading", column.heading);
      ImGui::TableNextColumn();
      ImGui::BeginDisabled(i == 0);
      if (ImGui::SmallButton("Up")) swap = std::pair(i - 1, i);
      ImGui::EndDisabled();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", "Move up");
      }
      ImGui::SameLine();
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
  if (remove) {
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*remove));
  } else if (swap) {
    std::swap(columns[swap->first], columns[swap->second]);
  }
}

}  // namespace tallyport::gui
