#pragma once

// What the dialogs and forms keep between frames: which dialog is open, the import dialog's
// title focus, the export choices, the Cases view's name field, a profile waiting for the
// replace dialog, and the reputation window's run.

#include <optional>
#include <string>

#include "gui/intel/reputation_state.h"
#include "model/profile.h"

namespace tallyport::gui {

enum class ExportLayout { standard, profile_columns };

struct DialogState {
  bool import_open = false;
  bool focus_import_title = false;  // the title field takes the keyboard in the next frame
  bool export_open = false;
  bool publish_open = false;
  bool shortcuts_open = false;
  // The window was asked to close while an import or analysis runs: the question is shown, or
  // the analyst chose to close once the work has finished.
  bool busy_close_open = false;
  bool close_when_idle = false;
  // Export choices, kept for the life of the App.
  std::string export_format = "csv";
  bool export_kept_only = true;
  ExportLayout export_layout = ExportLayout::standard;
  // The Cases view's "Case name" field.
  std::string case_name;
  // A profile waiting for the analyst to confirm that it replaces the stored one of its id.
  std::optional<model::Profile> profile_overwrite;
  ReputationState reputation;
};

}  // namespace tallyport::gui
