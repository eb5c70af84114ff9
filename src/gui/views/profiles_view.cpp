// The Profiles view and its editor of the active profile.

#include <imgui.h>

#include "gui/app.h"
#include "gui/widgets.h"

namespace tallyport::gui {

void App::profiles_view() {
  section_heading(fonts_, "Profiles");
  for (const model::Profile& profile : profiles_) ImGui::TextUnformatted(profile.name.c_str());
}

void App::profile_overwrite_dialog() {}

}  // namespace tallyport::gui
