// The Cases view: creating cases, the case list and the open case's history.

#include <imgui.h>

#include "gui/app.h"
#include "gui/widgets.h"

namespace tallyport::gui {

void App::cases_view() {
  section_heading(fonts_, "Cases");
  if (cases_.empty()) ImGui::TextDisabled("%s", "No cases yet.");
  for (const model::CaseSummary& summary : cases_) {
    ImGui::TextUnformatted(summary.name.c_str());
  }
}

}  // namespace tallyport::gui
