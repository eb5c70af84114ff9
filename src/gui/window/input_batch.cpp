#include "gui/window/input_batch.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace tallyport::gui::window {

std::size_t portion_length(std::span<const InputEvent> events) {
  bool pressed = false;
  bool released = false;
  bool button = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const InputEvent& event = events[i];
    // A press or release acts where the pointer was; a move after it waits for the next frame.
    if (event.kind == InputEvent::Kind::cursor && button) return i;
    if (event.kind != InputEvent::Kind::key && event.kind != InputEvent::Kind::mouse_button) {
      continue;
    }
    if (event.kind == InputEvent::Kind::mouse_button) button = true;
    if (event.action == GLFW_PRESS) {
      // A press after a release waits for the next frame: a key tapped twice would otherwise
      // read as held through this one, and its second tap would be lost.
      if (released) return i;
      pressed = true;
    } else if (event.action == GLFW_RELEASE && pressed) {
      // Whatever this frame pressed is seen down, with every key still held beside it (a
      // chord whose modifier is let go first still reads as the chord).
      return i;
    } else if (event.action == GLFW_RELEASE) {
      released = true;
    }
  }
  return events.size();
}

}  // namespace tallyport::gui::window
