#pragma once

namespace tallyport::gui {

// A form or step opened by a control, to be filled in: what opened it calls `start`, and its
// first control, drawn after it, takes the keyboard's focus at the frame's end (widgets.h's
// `focus_as_opened`), drawn and scrolled into view; a text field takes the typing with its caret
// at the end of what it holds, and with it what was typed from the frame of `start` on, which
// the keyboard's focus holds meanwhile (a typist goes on at once after the Enter).
struct Opening {
  bool focus = false;  // the keyboard still to be given
  int caret = 0;       // frames left for the field given it to take the typing, its caret then put
  void start();
};

}  // namespace tallyport::gui
