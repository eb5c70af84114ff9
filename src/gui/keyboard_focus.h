#pragma once

// The keyboard's way through the desktop's controls, where the toolkit alone falls short:
// - Tab and Shift+Tab move the focus through every enabled control of the window that holds
//   it (buttons, check boxes, drop-down lists, text fields, section headers …) in the order
//   they are drawn, which is their reading order, wrapping at either end; with a pop-up open,
//   through the pop-up's. The toolkit's own Tab visits text fields only.
// - Enter or Space presses the focused control. A text field takes the focus as a click would.
// - The focus is drawn as the toolkit's navigation frame, until the mouse presses something.
// - Escape never reaches a text field being edited, where the toolkit would put back the text
//   it held when it was entered and take the keyboard away: the field keeps what was typed and
//   the keyboard. Whatever is open above it (a picker, a menu, a window) still reads the key
//   and closes.
// The controls are learnt from the toolkit's item hooks, frame by frame; a sink attached
// before (the tests' probe) goes on seeing every item.

#include <imgui.h>

#include <vector>

#include "gui/item_hooks.h"

struct ImGuiWindow;

namespace tallyport::gui {

class KeyboardFocus final : public ItemHookSink {
 public:
  // Attaches to the current context, in front of the sink attached before, if any.
  KeyboardFocus();
  ~KeyboardFocus() override;
  KeyboardFocus(const KeyboardFocus&) = delete;
  KeyboardFocus& operator=(const KeyboardFocus&) = delete;

  // At the start of a frame, before any control is drawn.
  void begin_frame();
  // After the last control of the frame.
  void end_frame();

  void item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) override;
  void item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) override;

 private:
  struct Stop {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImGuiID focus_scope = 0;
    ImVec2 min;
    ImVec2 max;
    bool text = false;  // takes typing: a text field
  };

  const Stop* find(ImGuiID id) const;
  void move(bool forward);
  void focus(const Stop& stop);

  ImGuiContext* context_ = nullptr;
  ItemHookSink* next_ = nullptr;
  int frame_ = -1;
  std::vector<Stop> current_;
  std::vector<Stop> last_;  // the controls of the frame drawn last
  Stop pending_;
  bool pending_usable_ = false;
  ImGuiID shown_ = 0;     // the control Tab moved to, while its frame shows
  int escape_slot_ = -1;  // the key map's Escape while it is held back from a text field
};

}  // namespace tallyport::gui
