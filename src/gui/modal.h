#pragma once

// The desktop's modal dialogs: one stack of our own, so that two may stand at once (the
// keyboard shortcuts window over the unsaved-changes dialog). Each modal dims everything
// behind it; Escape while it is the topmost modal and no pop-up is open, or a click on its
// dimmed backdrop, dismisses it. Only the topmost modal sees either.

#include <imgui.h>

#include <string>

namespace tallyport::gui {

class ModalStack {
 public:
  // Called once at the start of every frame.
  void begin_frame();

  // Opens the modal `title` (its window name) with a content area `width` points wide, drawn
  // centred over its backdrop. Always pair with `end`.
  void begin(const char* title, float width);
  void end();

  // After `begin`: true when this modal was dismissed in this frame.
  bool dismissed() const { return dismissed_; }
  // The number of modals that stood in the previous frame.
  int depth() const { return previous_depth_; }

 private:
  int depth_ = 0;
  int previous_depth_ = 0;
  bool dismissed_ = false;
};

}  // namespace tallyport::gui
