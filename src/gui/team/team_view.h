#pragma once

// The Team tab. The team client draws its sign-in, workflows and collaboration here; until its
// views exist it shows the team status line. The desktop's keyboard shortcuts never apply in it.

#include "gui/team/team_state.h"
#include "gui/view.h"

namespace tallyport::gui {

class TeamView final : public View {
 public:
  explicit TeamView(TeamState& state) : View(ViewId::team, "Team", ViewFrame{}), team_(state) {}
  bool takes_shortcuts() const override { return false; }

 protected:
  void draw_content() override;

 private:
  TeamState& team_;
};

}  // namespace tallyport::gui
