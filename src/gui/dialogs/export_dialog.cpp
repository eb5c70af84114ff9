/*
 * Draws the modal export form in each frame from the choices held in DialogState, then writes the
 * review to a file the analyst picks. Cancel and Export are only noted while the modal is laid out
 * and acted on after it has ended. A press of Export leads to run_export, which asks for a path,
 * picks one of two exporters and closes the dialog only on success, so a failed export leaves the
 * choices on screen.
 */
#include "gui/dialogs/export_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/fs.h"
#include "export/review_export.h"
#include "gui/decision_counts.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"

namespace tallyport::gui {

void Dialogs::export_dialog() {
  if (!state_.export_open) return;
  // Everything below dereferences the review, so a dialog still open after the review has gone
  // closes itself instead of drawing.
  if (!work_.review) {
    state_.export_open = false;
    return;
  }
  const float s = shell_.scale;
  const DecisionCounts counts = count_decisions(*work_.review);
  std::string& format = state_.export_format;
  shell_.modals.begin("Export indicators", 430.0f * s);
  bool cancel = shell_.modals.dismissed();
  bool export_pressed = false;

  bold_text(shell_.fonts, "Export indicators");
  gap(10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(20.0f * s, 8.0f * s));
  if (ImGui::BeginTable("##export_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    grid_label("Format");
    ImGui::SetNextItemWidth(180.0f * s);
    if (begin_combo("##export_format", format.c_str())) {
      for (std::string_view choice : kExportFormats) {
        // A string_view promises no terminating zero and ImGui's labels need one, hence the copy.
        const std::string label(choice);
        if (ImGui::Selectable(label.c_str(), choice == format) && choice != format) {
          format = label;
        }
      }
      ImGui::EndCombo();
    }
    grid_label("Include");
    // ImGui hides what follows ## in a label. With 12 kept of 40, the two choices read "Kept
    // indicators (12)" and "All indicators (40)".
    const std::string kept_label = fmt::format("Kept indicators ({})##kept", counts.kept);
    const std::string all_label = fmt::format("All indicators ({})##all", counts.total);
    if (ImGui::RadioButton(kept_label.c_str(), state_.export_kept_only)) {
      state_.export_kept_only = true;
    }
    if (ImGui::RadioButton(all_label.c_str(), !state_.export_kept_only)) {
      state_.export_kept_only = false;
    }
    grid_label("Value");
    ImGui::TextUnformatted(work_.review->profile.export_settings.defang ? "Defanged" : "Canonical");
    // The layout applies to CSV alone. The choice stays in the state while another format is
    // selected, so it shows again on the way back to csv.
    if (format == "csv") {
      grid_label("Columns");
      if (ImGui::RadioButton("Standard", state_.export_layout == ExportLayout::standard)) {
        state_.export_layout = ExportLayout::standard;
      }
      if (ImGui::RadioButton("Profile columns",
                             state_.export_layout == ExportLayout::profile_columns)) {
        state_.export_layout = ExportLayout::profile_columns;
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
  cancel_and_action("Export…", work_.idle(), cancel, export_pressed);
  shell_.modals.end();

  if (cancel) {
    state_.export_open = false;
  } else if (export_pressed) {
    run_export();
  }
}

void Dialogs::run_export() {
  const std::string format = state_.export_format;
  // With json selected, the suggested name is indicators.json and the filter takes json as both
  // its name and its extension.
  base::Result<std::optional<std::filesystem::path>> chosen = shell_.file_dialogs->save_file(
      fmt::format("indicators.{}", format), FileFilter{format, format});
  if (!chosen) {
    shell_.status.set_notice(kNoFileChooser);
    return;
  }
  // A dismissed chooser leaves the dialog open with its choices.
  if (!*chosen || !work_.store || !work_.review) return;
  const std::filesystem::path& path = **chosen;
  // The format is tested again because a layout chosen under csv outlives a change of format:
  // profile columns with html selected still goes to the general exporter.
  base::Status exported =
      state_.export_layout == ExportLayout::profile_columns && format == "csv"
          ? export_::export_review_custom_csv(*work_.review, path, state_.export_kept_only,
                                              *shell_.validation)
          : export_::export_review(*work_.review, path, format, state_.export_kept_only,
                                   *shell_.validation);
  if (!exported) {
    shell_.status.set_error_from(exported.error());
    return;
  }
  state_.export_open = false;
  shell_.status.set_notice_text(fmt::format("Exported {}", base::path_text(path)));
}

}  // namespace tallyport::gui
