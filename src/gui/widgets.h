#pragma once

// Small drawing helpers shared by the desktop's views. User text only ever reaches ImGui as
// text, never as a format.

#include <imgui.h>

#include <string>
#include <string_view>

#include "gui/fonts.h"

namespace tallyport::gui {

// 8 points of space, the text in the strong face, then a separator with 6 points of spacing.
void section_heading(const Fonts& fonts, std::string_view text);

// A one-line label of at most `width` points, cut with an ellipsis when it does not fit; the
// whole text shows on hover.
void ellipsis_label(std::string_view text, float width, ImU32 colour);

// A label of user text in the current colour.
void plain_label(std::string_view text);

// A label drawn with `ImGui::TextUnformatted` in one colour.
void coloured_label(std::string_view text, ImU32 colour);

// One-line and multi-line text fields editing a std::string of any length.
bool text_field(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);
bool text_field_hint(const char* label, const char* hint, std::string& text,
                     ImGuiInputTextFlags flags = 0);
bool text_area(const char* label, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);
bool text_area_hint(const char* label, const char* hint, std::string& text, ImVec2 size,
                    ImGuiInputTextFlags flags = 0);

}  // namespace tallyport::gui
