#pragma once

// A list or table that can hold more rows than it shows, and draws only those in view: one stop
// of the keyboard's ring, a `TabGroup` told its rows, whose keys (Up and Down, PageUp and
// PageDown, Home and End) walk every row. The row the keyboard is on, or a key moves it to, is
// drawn as well wherever it lies, so that the keys reach a row out of view and Tab comes back to
// the row it left; each row drawn is marked as the group's row before it is drawn. A view draws
// its rows only through `draw`, in one of three ways, and never pairs the marks by hand.

#include <cstddef>
#include <functional>

#include "gui/focus/keyboard_focus.h"

namespace tallyport::gui {

class LongList {
 public:
  // Draws the row of that index (from 0), at its place.
  using DrawRow = std::function<void(std::size_t)>;

  // In the current ID scope, like a `TabGroup`.
  LongList(const char* name, std::size_t rows);
  LongList(const LongList&) = delete;
  LongList& operator=(const LongList&) = delete;

  // Before `draw`: the keyboard's focus goes to row `row` (from 0), or on to the first row after
  // it that holds a control, at the frame's end, as Home takes it to the first row; that row is
  // drawn wherever it lies (a list entered from a field above it, at its first row).
  void focus_row(std::size_t row) { group_.reach(row); }

  // Rows of one height, `pitch` apart: the toolkit's clipper chooses those in view and places
  // the cursor at each.
  void draw(float pitch, const DrawRow& draw_row);
  // The rows from `first` to before `end`, those the view worked out to be in view, and the
  // kept row before or after them; `draw_row` places each.
  void draw(std::size_t first, std::size_t end, const DrawRow& draw_row);
  // Rows of differing heights, in order: `passed_over(row)` passes a row over where it may (out
  // of view, its height known) and says whether it did; the kept row is never offered to it.
  // `before_row`, when given, runs before each row drawn, ahead of the row's own place (a view
  // puts there the space of the rows it passed over). Where each row is drawn is told to the
  // keyboard's focus, whose keys read a row taller than the view through to its end.
  void draw(const std::function<bool(std::size_t)>& passed_over, const DrawRow& draw_row,
            const std::function<void()>& before_row = {});

 private:
  void draw_one(std::size_t row, const DrawRow& draw_row);

  TabGroup group_;
  std::size_t rows_ = 0;
};

}  // namespace tallyport::gui
