#pragma once

// The review workbench's operations apart from its drawing: the visible rows, moving the
// focus, deciding on the selection, comparing with a baseline review of the case, reusing its
// decisions and looking the focused indicator up in the personal history.

#include "gui/shell.h"
#include "gui/work_state.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workbench/workbench_state.h"
#include "model/enums.h"

namespace tallyport::gui {

class Workbench {
 public:
  Workbench(Shell& shell, WorkState& work, WorkbenchState& state)
      : shell_(shell), work_(work), state_(state) {}

  // Recomputes the visible rows when their inputs changed since the last frame.
  void refresh_visible_rows();
  // Ctrl+A and the Review menu: every visible row checked.
  void check_all_visible_rows();
  // Up, Down, the page keys, Home or End: the focus to the visible row the key reaches.
  void move_focus(RowStep step);
  // Decides the checked rows, or the focused one when none is checked.
  void apply_decision(model::DecisionState state);
  void compare_with_baseline();
  void reuse_baseline_decisions();
  void find_in_personal_history();

 private:
  Shell& shell_;
  WorkState& work_;
  WorkbenchState& state_;
};

}  // namespace tallyport::gui
