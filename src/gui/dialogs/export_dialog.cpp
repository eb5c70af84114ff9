#include "gui/dialogs/export_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include "export/review_export.h"
#include "gui/app.h"
#include "gui/decision_counts.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

void App::export_dialog() {
  if (!export_open_) return;
  if (!review_) {
    export_open_ = false;
    return;
  }
  const float s = scale_;
  const DecisionCounts counts = count_decisions(*review_);
  std::string& format = dialogs_.export_format;
  modals_.begin("Export indicators", 430.0f * s);
  bool cancel = modals_.dismissed();
  bool export_pressed = false;

  bold_text(fonts_, "Export indicators");
  gap(10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(20.0f * s, 8.0f * s));
  if (ImGui::BeginTable("##export_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    grid_label("Format");
    ImGui::SetNextItemWidth(180.0f * s);
    if (ImGui::BeginCombo("##export_format", format.c_str())) {
      for (std::string_view choice : kExportFormats) {
        const std::string label(choice);
        if (ImGui::Selectable(label.c_str(), choice == format) && choice != format) {
          format = label;
        }
      }
      ImGui::EndCombo();
    }
    grid_label("Include");
    const std::string kept_label = fmt::format("Kept indicators ({})##kept", counts.kept);
    const std::string all_label = fmt::format("All indicators ({})##all", counts.total);
    if (ImGui::RadioButton(kept_label.c_str(), dialogs_.export_kept_only)) {
      dialogs_.export_kept_only = true;
    }
    if (ImGui::RadioButton(all_label.c_str(), !dialogs_.export_kept_only)) {
      dialogs_.export_kept_only = false;
    }
    grid_label("Value");
    ImGui::TextUnformatted(review_->profile.export_settings.defang ? "Defanged" : "Canonical");
    if (format == "csv") {
      grid_label("Columns");
      if (ImGui::RadioButton("Standard", dialogs_.export_layout == ExportLayout::standard)) {
        dialogs_.export_layout = ExportLayout::standard;
      }
      if (ImGui::RadioButton("Profile columns",
                             dialogs_.export_layout == ExportLayout::profile_columns)) {
        dialogs_.export_layout = ExportLayout::profile_columns;
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (format == "json" || format == "html") {
    gap(8.0f * s);
    coloured_label("Includes source excerpts and analyst notes.", colour::kSecondary);
  }
  gap(12.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  cancel_and_action("Export…", idle(), cancel, export_pressed);
  modals_.end();

  if (cancel) {
    export_open_ = false;
  } else if (export_pressed) {
    run_export();
  }
}

void App::run_export() {
  const std::string format = dialogs_.export_format;
  base::Result<std::optional<std::filesystem::path>> chosen =
      file_dialogs_->save_file(fmt::format("indicators.{}", format), FileFilter{format, format});
  if (!chosen) {
    set_notice(kNoFileChooser);
    return;
  }
  // A dismissed chooser leaves the dialog open with its choices.
  if (!*chosen || !store_ || !review_) return;
  const std::filesystem::path& path = **chosen;
  base::Status exported =
      dialogs_.export_layout == ExportLayout::profile_columns && format == "csv"
          ? export_::export_review_custom_csv(*review_, path, dialogs_.export_kept_only,
                                              *validation_)
          : export_::export_review(*review_, path, format, dialogs_.export_kept_only, *validation_);
  if (!exported) {
    set_error_from(exported.error());
    return;
  }
  export_open_ = false;
  set_notice_text(fmt::format("Exported {}", path.string()));
}

}  // namespace tallyport::gui
