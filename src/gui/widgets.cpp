#include "gui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/focus/keyboard_focus.h"
#include "gui/focus/keys.h"
#include "gui/theme.h"

namespace tallyport::gui {

namespace {

int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

// Where the first window standing over the line from `at` (`height` high) begins: a panel
// such as the walkthrough, whose place is known from the frame before. Pop-ups and tooltips
// come and go with the pointer and are left out.
float uncovered_right(ImVec2 at, float height) {
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* own = g.CurrentWindow != nullptr ? g.CurrentWindow->RootWindow : nullptr;
  float right = FLT_MAX;
  for (const ImGuiWindow* window : g.Windows) {
    if (!window->WasActive || window->Hidden || window->RootWindow == own ||
        (window->Flags &
         (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) {
      continue;
    }
    const bool across = window->Pos.y < at.y + height && window->Pos.y + window->Size.y > at.y;
    if (across && window->Pos.x + window->Size.x > at.x && window->Pos.x > at.x) {
      right = std::min(right, window->Pos.x - g.Style.ItemSpacing.x);
    }
  }
  return right;
}

}  // namespace

void spinner_label(std::string_view text) {
  const float r = 6.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const auto start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 6.283185307179586));
  list.PathArcTo(ImVec2(at.x + r, at.y + h / 2.0f), r, start, start + 4.5f, 16);
  list.PathStroke(colour::rgb(126, 166, 216), 0, 2.0f);
  ImGui::Dummy(ImVec2(2.0f * r, h));
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

void section_heading(const Fonts& fonts, std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::PushFont(fonts.strong);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0f, 6.0f / 2.0f));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 6.0f / 2.0f));
}

GroupBox::GroupBox(const char* id, float scale)
    : min_(ImGui::GetCursorScreenPos()),
      width_(ImGui::GetContentRegionAvail().x),
      margin_(6.0f * scale) {
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(ImVec2(min_.x + margin_, min_.y + margin_));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width_ - 2.0f * margin_);
}

GroupBox::~GroupBox() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopID();
  const ImVec2 max(min_.x + width_, ImGui::GetItemRectMax().y + margin_);
  ImGui::GetWindowDrawList()->AddRect(min_, max, ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().ChildRounding);
  ImGui::SetCursorScreenPos(min_);
  ImGui::Dummy(ImVec2(width_, max.y - min_.y));
}

void status_line(std::string_view text, ImU32 colour) {
  want_glyphs(text);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
  const bool hovered = ImGui::IsItemHovered();
  paint_one_line(at, std::min(at.x + width, uncovered_right(at, ImGui::GetTextLineHeight())), text,
                 colour);
  if (hovered && !text.empty()) wrapped_tooltip(text);
}

void wrapped_status_line(std::string_view text, ImU32 colour) {
  want_glyphs(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float area = ImGui::GetContentRegionAvail().x;
  // How many lines the text takes depends on the width, and a panel may stand beside the later
  // lines only: narrowed for the first line, then for all of them.
  float right = std::min(at.x + area, uncovered_right(at, ImGui::GetTextLineHeight()));
  ImVec2 size = ImGui::CalcTextSize(begin, end, false, std::max(1.0f, right - at.x));
  right = std::min(right, uncovered_right(at, size.y));
  const float width = std::max(1.0f, right - at.x);
  size = ImGui::CalcTextSize(begin, end, false, width);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour, begin,
                                      end, width);
  ImGui::Dummy(ImVec2(area, std::max(size.y, ImGui::GetTextLineHeight())));
}

std::string fit_with_ellipsis(std::string_view text, float width) {
  if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) {
    return std::string(text);
  }
  const ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const char* const ellipsis = "\u2026";
  float used = ImGui::CalcTextSize(ellipsis).x;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    unsigned int c = 0;
    const int length = std::max(1, ImTextCharFromUtf8(&c, at, end));
    used += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    if (used > width) break;
    at += length;
  }
  return std::string(text.data(), at) + ellipsis;
}

void ellipsis_label(std::string_view text, float width, ImU32 colour) {
  want_glyphs(text);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  ImVec2 full = ImGui::CalcTextSize(begin, end);
  float shown = width < full.x ? width : full.x;
  // On the line's text baseline, as a text item stands (AlignTextToFramePadding lowers it to
  // that of the buttons beside it).
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos(window->DC.CursorPos.x,
                   window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const ImVec2 size(shown, full.y > 0 ? full.y : ImGui::GetTextLineHeight());
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y)), 0)) return;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImVec2 max(pos.x + shown, pos.y + ImGui::GetTextLineHeight());
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, max, max.x, max.x, begin, end, &full);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered() && full.x > width) wrapped_tooltip(text);
}

void wrapped_tooltip(std::string_view text) {
  want_glyphs(text);
  // The wrap is where the tooltip's text may reach from its window's left edge: at most the
  // main window's width less the tooltip's padding on its two sides.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = ImGui::GetMainViewport()->WorkSize.x - 2.0f * style.WindowPadding.x -
                     2.0f * style.WindowBorderSize;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(
      std::max(ImGui::GetFontSize(), std::min(ImGui::GetFontSize() * 40.0f, room)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool paint_one_line(ImVec2 min, float max_x, std::string_view text, ImU32 colour) {
  want_glyphs(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 full = ImGui::CalcTextSize(begin, end);
  const ImVec2 max(max_x, min.y + ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, max, max.x, max.x, begin, end, &full);
  ImGui::PopStyleColor();
  return min.x + full.x > max_x;
}

void plain_label(std::string_view text) {
  want_glyphs(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void bold_text(const Fonts& fonts, std::string_view text) {
  ImGui::PushFont(fonts.strong);
  plain_label(text);
  ImGui::PopFont();
}

void align_right(std::initializer_list<const char*> labels) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float width = 0.0f;
  for (const char* label : labels) {
    width += ImGui::CalcTextSize(label, nullptr, true).x + style.FramePadding.x * 2.0f +
             style.ItemSpacing.x;
  }
  width -= style.ItemSpacing.x;
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - width);
}

void cancel_and_action(const char* action, bool enabled, bool& cancel, bool& act) {
  align_right({"Cancel", action});
  if (ImGui::Button("Cancel")) cancel = true;
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(action)) act = true;
  ImGui::EndDisabled();
}

void grid_label(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
}

void coloured_label(std::string_view text, ImU32 colour) {
  want_glyphs(text);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

WrapRow::WrapRow() : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}

void WrapRow::next(float width) {
  if (first_) {
    first_ = false;
    return;
  }
  ImGui::SameLine();
  if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
  const ImGuiID id = ImGui::GetID(label);
  const bool open = ImGui::BeginCombo(label, preview, flags);
  // Closed, the box is the last item; open, its list is.
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.ID == id) IMGUI_TEST_ENGINE_ITEM_INFO(id, label, g.LastItemData.StatusFlags);
  return open;
}

bool text_field(const char* label, std::string& text, ImGuiInputTextFlags flags) {
  return ImGui::InputText(label, text.data(), text.capacity() + 1,
                          flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

bool text_field_hint(const char* label, const char* hint, std::string& text,
                     ImGuiInputTextFlags flags) {
  return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1,
                                  flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

bool text_area(const char* label, std::string& text, ImVec2 size, ImGuiInputTextFlags flags) {
  return ImGui::InputTextMultiline(label, text.data(), text.capacity() + 1, size,
                                   flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

bool text_area_hint(const char* label, const char* hint, std::string& text, ImVec2 size,
                    ImGuiInputTextFlags flags) {
  return ImGui::InputTextEx(
      label, hint, text.data(), static_cast<int>(text.capacity() + 1), size,
      flags | ImGuiInputTextFlags_Multiline | ImGuiInputTextFlags_CallbackResize, grow_string,
      &text);
}

namespace {

// Frames in which the field given the keyboard by an opening may still take the typing, its
// caret then going to the end: given the focus at one frame's end, it is activated in the next
// and reads what is typed from the one after.
constexpr int kCaretFramesInView = 3;
// The same for a field drawn in a child window out of sight: the child is scrolled into view
// first (a frame), drawn with its items laid out (another), and its first control reached
// through it, with room to spare for a child window that needs a frame more to settle.
constexpr int kCaretFramesOutOfSight = 8;

}  // namespace

bool confirm_step_cancelled(std::initializer_list<ImGuiID> controls, bool cancelled,
                            ImGuiID opener) {
  KeyboardFocus* keyboard = KeyboardFocus::current();
  const bool in_step = keyboard != nullptr && std::find(controls.begin(), controls.end(),
                                                        keyboard->focused()) != controls.end();
  if (in_step && ImGui::IsKeyPressed(keys::kEscape, false)) cancelled = true;
  if (in_step && cancelled && opener != 0) keyboard->focus_control(opener);
  return cancelled;
}

void focus_as_opened(Opening& opening) {
  if (opening.caret > 0) {
    bool pending = true;
    caret_to_end_once(pending);
    opening.caret = pending ? opening.caret - 1 : 0;
  }
  if (!opening.focus) return;
  KeyboardFocus* keyboard = KeyboardFocus::current();
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* window = g.CurrentWindow;
  if (keyboard == nullptr) return;
  if (window->SkipItems && window->ChildId != 0) {
    // Drawn in a child window out of sight, which laid out none of its items: the focus goes to
    // the child's first control once the child is scrolled into view and drawn.
    keyboard->focus_control(window->ChildId);
    opening.focus = false;
    opening.caret = kCaretFramesOutOfSight;
    return;
  }
  // A control disabled for this frame (the request that opened the form still ending) is
  // asked for again in the next.
  if ((g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) return;
  keyboard->focus_control(g.LastItemData.ID);
  opening.focus = false;
  // A text field takes the typing when it is drawn next, with its caret where it was left, and
  // what was typed since the form was opened; another control lets that go.
  const bool field = (g.LastItemData.InFlags & ImGuiItemFlags_Inputable) != 0;
  opening.caret = field ? kCaretFramesInView : 0;
  if (!field) keyboard->let_go_of_typing();
}

void caret_to_end_once(bool& pending) {
  const ImGuiContext& g = *GImGui;
  const ImGuiID id = g.LastItemData.ID;
  if (!pending || id == 0 || g.ActiveId != id || g.InputTextState.ID != id) return;
  ImGuiInputTextState& state = *ImGui::GetInputTextState(id);
  state.Stb.cursor = state.Stb.select_start = state.Stb.select_end = state.CurLenW;
  state.CursorFollow = true;
  pending = false;
}

}  // namespace tallyport::gui
