#pragma once

// The window system hands over its input in batches: all that arrived while the last frame
// was drawn. ImGui (1.86) reads the keys and buttons as states at the start of a frame, so a
// key pressed and released within one batch would never be seen down, and a scripted click
// would be one frame of a pressed button with nothing after it. The loop therefore feeds a
// batch to ImGui in portions, one frame each: a portion that pressed a key or button ends
// before the next release, one that released one ends before the next press, and one that
// pressed or released a button ends before the next pointer move.

#include <cstddef>
#include <span>

namespace tallyport::gui::window {

struct InputEvent {
  enum class Kind { key, mouse_button, character, scroll, cursor, enter, focus };
  Kind kind = Kind::key;
  int code = 0;    // key, button, character, entered or focused flag
  int action = 0;  // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT, for keys and buttons
  int scancode = 0;
  int mods = 0;
  double x = 0.0;  // cursor position or scroll offsets
  double y = 0.0;
};

// The number of events from the start of `events` that make one frame's input: at least one
// when there are any.
std::size_t portion_length(std::span<const InputEvent> events);

}  // namespace tallyport::gui::window
