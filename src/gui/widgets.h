#pragma once

// Small drawing helpers shared by the desktop's views. User text only ever reaches ImGui as
// text, never as a format.

#include <imgui.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "gui/focus/form_opening.h"
#include "gui/fonts.h"

namespace tallyport::gui {

// 8 points of space, the text in the strong face, then a separator with 6 points of spacing.
void section_heading(const Fonts& fonts, std::string_view text);

// A one-line label of at most `width` points, cut with an ellipsis when it does not fit; the
// whole text shows on hover.
void ellipsis_label(std::string_view text, float width, ImU32 colour);
// Paints one line of `text` from `min` into the current window, cut with a trailing "…" where
// it would pass `max_x`; no item. True when it was cut.
bool paint_one_line(ImVec2 min, float max_x, std::string_view text, ImU32 colour);

// `text` as it fits `width` points in the current font: whole, or cut after a whole character
// and ended with "…".
std::string fit_with_ellipsis(std::string_view text, float width);

// A tooltip of `text` wrapped at 40 characters' width, or narrower when the window is, so that
// the whole of it shows inside the window.
void wrapped_tooltip(std::string_view text);

// A label of user text in the current colour.
void plain_label(std::string_view text);

// A label drawn with `ImGui::TextUnformatted` in one colour.
void coloured_label(std::string_view text, ImU32 colour);

// Vertical space of `points`.
void gap(float points);

// The text in the strong face.
void bold_text(const Fonts& fonts, std::string_view text);

// Places the next buttons, labelled `labels` left to right, so that they end at the right edge
// of the content area.
void align_right(std::initializer_list<const char*> labels);

// A dialog's closing row at the right edge: Cancel, then the dialog's `action` button, which can
// be pressed only while `enabled`. Sets `cancel` or `act` on a press.
void cancel_and_action(const char* action, bool enabled, bool& cancel, bool& act);

// Starts a row of a two-column grid table: the label, aligned with the controls, in the first
// column; the caller fills the second.
void grid_label(const char* label);

// A bordered box with a 6-point inner margin in the theme's border colour and child rounding,
// as wide as the content area: what is drawn while it lives goes inside.
class GroupBox {
 public:
  GroupBox(const char* id, float scale);
  ~GroupBox();
  GroupBox(const GroupBox&) = delete;
  GroupBox& operator=(const GroupBox&) = delete;

 private:
  ImVec2 min_;
  float width_;
  float margin_;
};

// Lays out items left to right and starts a new line where the next would pass the right edge.
class WrapRow {
 public:
  WrapRow();
  // Call before each item with its width.
  void next(float width);

 private:
  float right_;
  bool first_ = true;
};
// A turning arc in the live state's blue, then `text`: something awaited.
void spinner_label(std::string_view text);

// One line of text in `colour`, cut with an ellipsis where it does not fit the content area,
// whose whole text shows on hover.
void status_line(std::string_view text, ImU32 colour);
// The same text shown whole: wrapped at the content area's edge, or before a panel standing over
// its lines (the walkthrough), in as many lines as it takes; one line high when empty.
void wrapped_status_line(std::string_view text, ImU32 colour);

// ImGui::BeginCombo, its closed box named by `label` like the other controls, so that the
// keyboard's Tab and the tests' probe find it.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// One-line and multi-line text fields editing a std::string of any length.
bool text_field(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);
bool text_field_hint(const char* label, const char* hint, std::string& text,
                     ImGuiInputTextFlags flags = 0);
bool text_area(const char* label, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);
bool text_area_hint(const char* label, const char* hint, std::string& text, ImVec2 size,
                    ImGuiInputTextFlags flags = 0);

// The first control of a form or step that `opening` says has just opened, drawn just before,
// takes the keyboard (see gui/focus/form_opening.h).
void focus_as_opened(Opening& opening);
// The end of a confirm step whose controls are `controls` (drawn, its Cancel among them),
// `cancelled` when its Cancel was pressed: Escape with the focus on one of them cancels it too,
// and cancelled from the keyboard it gives the focus back to `opener`, the button that opened
// it (0 for none known). True when it is cancelled.
bool confirm_step_cancelled(std::initializer_list<ImGuiID> controls, bool cancelled,
                            ImGuiID opener);
// While `pending`, puts the caret of the text field drawn just before at the end of its text
// once that field is being typed into, and clears `pending`.
void caret_to_end_once(bool& pending);

}  // namespace tallyport::gui
