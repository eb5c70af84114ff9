/*
 * Saves the active profile to the store, at once or after the analyst has agreed to a replacement.
 * A save works on a copy of the profile. When that copy would replace a stored profile with an
 * imported one, it is parked in the dialog state, and the dialog then hands it on or drops it.
 * Both routes end in the same store step.
 */
#include "gui/views/profile_editor.h"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/dialogs/dialog_state.h"
#include "gui/shell.h"
#include "gui/views/profiles_state.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workspace.h"
#include "service/profile_store.h"

namespace tallyport::gui {

void ProfileEditor::save_profile(bool copy) {
  if (!work_.idle()) return;
  model::Profile profile = work_.active_profile;
  // A plain save of the profile with id "default" gets a new id too, as a copy does.
  if (copy || profile.id == "default") profile.id = shell_.new_id();
  // An imported profile carries the id it was exported with; saving it over the stored
  // profile of that id waits for the analyst to confirm.
  if (!copy && state_.imported_profile_id == profile.id &&
      service::find_profile(*work_.store, profile.id, shell_.store_context())) {
    dialogs_.profile_overwrite = std::move(profile);
    return;
  }
  store_profile(std::move(profile));
}

void ProfileEditor::store_profile(model::Profile profile) {
  // The active profile and the imported mark change only once the store has accepted the write, so
  // a failed save can be repeated.
  if (base::Status saved = service::save_profile(*work_.store, profile, shell_.store_context());
      !saved) {
    shell_.status.set_error_from(saved.error());
    return;
  }
  work_.active_profile = std::move(profile);
  state_.imported_profile_id.reset();
  workspace_.reload_lists();
  shell_.status.set_notice("Profile saved.");
}

void ProfileEditor::overwrite_dialog() {
  if (!dialogs_.profile_overwrite) return;
  const float s = shell_.scale;
  shell_.modals.begin("Replace saved profile", 390.0f * s);
  bool cancel = shell_.modals.dismissed();
  bool replace = false;
  bold_text(shell_.fonts, "Replace saved profile");
  gap(8.0f * s);
  ImGui::TextWrapped("%s",
                     fmt::format("A saved profile already has the id {}. Replace it with "
                                 "the imported profile \"{}\"?",
                                 dialogs_.profile_overwrite->id, dialogs_.profile_overwrite->name)
                         .c_str());
  gap(14.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  cancel_and_action("Replace", work_.idle(), cancel, replace);
  shell_.modals.end();
  if (replace) {
    // Moving the value out leaves the optional engaged; without the reset the dialog would stay
    // open.
    model::Profile profile = std::move(*dialogs_.profile_overwrite);
    dialogs_.profile_overwrite.reset();
    store_profile(std::move(profile));
  } else if (cancel) {
    dialogs_.profile_overwrite.reset();
  }
}

}  // namespace tallyport::gui
