#pragma once

// The two windows that look at the current review from outside the table: its import issues,
// and the last comparison with a baseline review of the case. Each has a close button.

namespace tallyport::gui {

struct Shell;
struct WorkbenchState;
struct WorkState;

class ReviewWindows {
 public:
  ReviewWindows(Shell& shell, const WorkState& work, WorkbenchState& state)
      : shell_(shell), work_(work), state_(state) {}

  // The open ones of the two, in this order.
  void draw();

 private:
  void import_issues_window();
  void compare_reviews_window();

  Shell& shell_;
  const WorkState& work_;
  WorkbenchState& state_;
};

}  // namespace tallyport::gui
