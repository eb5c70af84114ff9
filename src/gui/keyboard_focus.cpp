#include "gui/keyboard_focus.h"

#include <imgui_internal.h>

#include "gui/keys.h"

namespace tallyport::gui {

namespace {

bool text_field_active(const ImGuiContext& g) {
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

bool plain_press(const ImGuiIO& io, int key) {
  return ImGui::IsKeyPressed(key, false) && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
}

}  // namespace

KeyboardFocus::KeyboardFocus() : context_(ImGui::GetCurrentContext()) {
  next_ = static_cast<ItemHookSink*>(context_->TestEngine);
  context_->TestEngine = static_cast<ItemHookSink*>(this);
  context_->TestEngineHookItems = true;
}

KeyboardFocus::~KeyboardFocus() {
  if (context_->TestEngine != static_cast<ItemHookSink*>(this)) return;
  context_->TestEngine = next_;
  context_->TestEngineHookItems = next_ != nullptr;
}

void KeyboardFocus::begin_frame() {
  ImGuiContext& g = *context_;
  ImGuiIO& io = g.IO;

  // The toolkit hides its navigation frame every frame while its own keyboard navigation is
  // off (it would move the focus with the arrow keys, which the review table uses): the frame
  // of a control reached by Tab is shown again until the mouse presses something.
  if (shown_ != 0) {
    bool pressed = false;
    for (const bool clicked : io.MouseClicked) pressed = pressed || clicked;
    if (pressed || g.NavId != shown_) {
      shown_ = 0;
    } else {
      g.NavDisableHighlight = false;
    }
  }

  if (text_field_active(g) && ImGui::IsKeyPressed(keys::kEscape, false)) {
    // The text field reads Escape through the key map; everything else reads the key itself.
    escape_slot_ = io.KeyMap[ImGuiKey_Escape];
    io.KeyMap[ImGuiKey_Escape] = -1;
  }

  if (ImGui::IsKeyPressed(keys::kTab) && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper) {
    // In place of the toolkit's Tab, which only goes from text field to text field.
    ImGui::NavMoveRequestCancel();
    move(!io.KeyShift);
    return;
  }

  if (g.ActiveId == 0 && shown_ != 0 && (plain_press(io, keys::kEnter) || plain_press(io, ' '))) {
    const Stop* focused = find(g.NavId);
    if (focused != nullptr && !focused->text) {
      g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
      g.NavActivateFlags = ImGuiActivateFlags_None;
    }
  }
}

void KeyboardFocus::end_frame() {
  if (escape_slot_ >= 0) {
    context_->IO.KeyMap[ImGuiKey_Escape] = escape_slot_;
    escape_slot_ = -1;
  }
  last_.swap(current_);
  current_.clear();
}

const KeyboardFocus::Stop* KeyboardFocus::find(ImGuiID id) const {
  for (const Stop& stop : last_) {
    if (stop.id == id) return &stop;
  }
  return nullptr;
}

void KeyboardFocus::move(bool forward) {
  const ImGuiContext& g = *context_;
  const ImGuiID from = text_field_active(g) ? g.ActiveId : g.NavId;
  const Stop* at = from != 0 ? find(from) : nullptr;
  // The window whose controls Tab goes through: an open pop-up's, else the one of the control
  // focused, else the one the toolkit holds focused.
  const ImGuiWindow* root = nullptr;
  if (!g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window != nullptr) {
    root = g.OpenPopupStack.back().Window->RootWindow;
  } else if (at != nullptr) {
    root = at->window->RootWindow;
  } else if (g.NavWindow != nullptr) {
    root = g.NavWindow->RootWindow;
  }
  std::vector<const Stop*> order;
  for (const Stop& stop : last_) {
    if (stop.window->RootWindow == root) order.push_back(&stop);
  }
  if (order.empty()) {
    // Nothing to go through there: the first window drawn that has controls.
    for (const Stop& stop : last_) {
      if (stop.window->RootWindow == last_.front().window->RootWindow) order.push_back(&stop);
    }
  }
  if (order.empty()) return;
  std::size_t index = forward ? 0 : order.size() - 1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i]->id != from) continue;
    index = forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
    break;
  }
  focus(*order[index]);
}

void KeyboardFocus::focus(const Stop& stop) {
  ImGuiContext& g = *context_;
  if (g.ActiveId != 0) ImGui::ClearActiveID();
  ImGui::FocusWindow(stop.window);
  const ImVec2 origin = stop.window->DC.CursorStartPos;
  ImGui::SetNavID(stop.id, ImGuiNavLayer_Main, stop.focus_scope,
                  ImRect(stop.min.x - origin.x, stop.min.y - origin.y, stop.max.x - origin.x,
                         stop.max.y - origin.y));
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  shown_ = stop.id;
  if (stop.text) {
    g.NavActivateInputId = stop.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
  // In view, with room for a line beyond it, so that the control after it is drawn and can
  // take the next Tab.
  const float room = ImGui::GetFrameHeightWithSpacing();
  ImGui::ScrollToRectEx(stop.window,
                        ImRect(stop.min.x, stop.min.y - room, stop.max.x, stop.max.y + room));
}

void KeyboardFocus::item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) {
  if (next_ != nullptr) next_->item_added(context, min, max, id);
  if (context.FrameCount != frame_) {
    // A frame whose end this did not see (one drawn without the App) counts for nothing.
    current_.clear();
    frame_ = context.FrameCount;
  }
  // A multi-line text field tells of its one item twice, the second time as its frame.
  if (id == pending_.id && pending_usable_) return;
  const ImGuiItemFlags flags = context.LastItemData.InFlags;
  pending_ = Stop{id,
                  context.CurrentWindow,
                  context.CurrentWindow->DC.NavFocusScopeIdCurrent,
                  min,
                  max,
                  (flags & ImGuiItemFlags_Inputable) != 0};
  pending_usable_ =
      (flags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNav)) == 0;
}

void KeyboardFocus::item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) {
  if (next_ != nullptr) next_->item_info(context, id, label, flags);
  // Only controls tell the toolkit's hooks their label: a button, a check box, a text field, a
  // header, a selectable row, a menu entry, a tab.
  if (id != pending_.id || !pending_usable_ || context.FrameCount != frame_) return;
  if (!current_.empty() && current_.back().id == id) return;
  current_.push_back(pending_);
  // Disabled after the item was added (a widget that greys itself) is no stop either.
  if ((context.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) current_.pop_back();
}

}  // namespace tallyport::gui
