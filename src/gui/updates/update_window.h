#pragma once

// The update check as the desktop shows it: started once at start-up and again six hours
// after the last start, Help › "Check for updates…", the menu bar's "Update available" button
// and the "Tallyport updates" window.

#include "gui/frame.h"
#include "gui/updates/update_check.h"

namespace tallyport::gui {
struct Shell;
}  // namespace tallyport::gui

namespace tallyport::gui::updates {

class UpdateCheck {
 public:
  // `configured` false: a check only reports that no update feed is configured.
  UpdateCheck(Shell& shell, UpdateChecker checker, bool configured = true)
      : shell_(shell), checker_(std::move(checker)) {
    state_.configured = configured;
  }

  const UpdateState& state() const { return state_; }

  // Starts a check unless one runs.
  void start(Clock::time_point now);
  // Every frame: a finished check's result, and the next check when it is due.
  void poll(Clock::time_point now);
  // Help › "Check for updates…": opens the window and starts a check unless one runs.
  void check_now(Clock::time_point now);

  // On the menu bar's row, while an update is available.
  void available_menu_item();
  // While its flag is set.
  void window();

 private:
  Shell& shell_;
  UpdateChecker checker_;
  UpdateState state_;
};

}  // namespace tallyport::gui::updates
