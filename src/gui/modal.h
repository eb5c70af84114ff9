#pragma once

// The desktop's modal dialogs: one stack of our own, so that two may stand at once (the
// keyboard shortcuts window over the unsaved-changes dialog). Each modal dims everything
// behind it; Escape while it is the topmost modal and no pop-up is open, or a click on its
// dimmed backdrop, dismisses it. Only the topmost modal sees either. The stack's order is the
// order in which the modals are begun in a frame; the one begun last stands on top.

#include <imgui.h>

#include <string>
#include <vector>

struct ImGuiWindow;

namespace tallyport::gui {

class ModalStack {
 public:
  // Called once at the start of every frame, before anything reads the keys: an Escape press
  // closes the topmost pop-up and is taken.
  void begin_frame();
  // Called once after the last modal of the frame: keeps the stacking on screen in the order
  // the modals were begun.
  void end_frame();

  // Opens the modal `title` (its window name) with a content area `width` points wide, drawn
  // centred over its backdrop. Always pair with `end`.
  void begin(const char* title, float width);
  void end();

  // After `begin`: true when this modal was dismissed in this frame.
  bool dismissed() const { return dismissed_; }
  // The number of modals that stood in the previous frame.
  int depth() const { return static_cast<int>(previous_.size()); }
  // The modals of the previous frame, lowest first.
  const std::vector<std::string>& standing() const { return previous_; }
  // Before `begin_frame`: the window of the modal on top in the frame just drawn, if any.
  const ImGuiWindow* topmost() const { return current_.empty() ? nullptr : current_.back().window; }

 private:
  struct Standing {
    std::string title;
    ImGuiWindow* backdrop = nullptr;
    ImGuiWindow* window = nullptr;
  };
  std::vector<Standing> current_;
  std::vector<std::string> previous_;
  bool dismissed_ = false;
};

}  // namespace tallyport::gui
