#pragma once

// Saving the active profile to the store, and the dialog that confirms replacing a stored
// profile with an imported one of the same id.

#include "model/profile.h"

namespace tallyport::gui {

struct DialogState;
struct ProfilesState;
struct Shell;
struct WorkState;
class Workspace;

class ProfileEditor {
 public:
  ProfileEditor(Shell& shell, Workspace& workspace, WorkState& work, ProfilesState& state,
                DialogState& dialogs)
      : shell_(shell), workspace_(workspace), work_(work), state_(state), dialogs_(dialogs) {}

  // Saves the active profile, as a new profile with `copy`; an imported profile that would
  // replace a stored one of its id waits for the replace dialog.
  void save_profile(bool copy);
  // The replace dialog, while a profile waits for it.
  void overwrite_dialog();

 private:
  void store_profile(model::Profile profile);

  Shell& shell_;
  Workspace& workspace_;
  WorkState& work_;
  ProfilesState& state_;
  DialogState& dialogs_;
};

}  // namespace tallyport::gui
