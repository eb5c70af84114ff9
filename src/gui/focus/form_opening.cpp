/*
 * Starting an opening sets its flag and holds typing if a keyboard focus exists.
 */
#include "gui/focus/form_opening.h"

#include "gui/focus/keyboard_focus.h"

namespace tallyport::gui {

void Opening::start() {
  focus = true;
  if (KeyboardFocus* keyboard = KeyboardFocus::current(); keyboard != nullptr) {
    keyboard->hold_typing();
  }
}

}  // namespace tallyport::gui
