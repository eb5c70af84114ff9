#pragma once

// The Team tab. The team client draws its sign-in, workflows and collaboration here; until it
// exists the view says so. The desktop's keyboard shortcuts never apply in it.

#include "gui/view.h"

namespace tallyport::gui {

class TeamView final : public View {
 public:
  TeamView() : View(ViewId::team, "Team", ViewFrame{}) {}
  bool takes_shortcuts() const override { return false; }

 protected:
  void draw_content() override;
};

}  // namespace tallyport::gui
