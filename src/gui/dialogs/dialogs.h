#pragma once

// The desktop's modal dialogs: import, export, publish, unsaved changes, closing while work
// runs, and the keyboard shortcuts window. The frame draws each while it is open and acts on its
// outcome.

#include <filesystem>
#include <optional>
#include <vector>

namespace tallyport::gui {

struct DialogState;
struct ProfilesState;
struct Shell;
struct WorkState;
class Workspace;

class Dialogs {
 public:
  Dialogs(Shell& shell, Workspace& workspace, WorkState& work, const ProfilesState& profiles,
          DialogState& state)
      : shell_(shell), workspace_(workspace), work_(work), profiles_(profiles), state_(state) {}

  void import_dialog();
  // While an action is parked: Save, Discard or Cancel it.
  void unsaved_changes_dialog();
  // While the window was asked to close during an import or analysis: close once it has
  // finished, or Cancel and keep working.
  void busy_close_dialog();
  void export_dialog();
  void publish_dialog();
  void shortcuts_window();

 private:
  void run_export();
  void run_publication();
  // The import dialog's parts: the title and profile, the files staged (answering those a file
  // chooser picked this frame) and the pasted source.
  void import_title_and_profile();
  void import_files(std::optional<std::vector<std::filesystem::path>>& chosen_paths);
  void import_paste();

  Shell& shell_;
  Workspace& workspace_;
  WorkState& work_;
  const ProfilesState& profiles_;
  DialogState& state_;
};

}  // namespace tallyport::gui
