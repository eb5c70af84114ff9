#include "gui/focus/keyboard_focus.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "gui/focus/keys.h"

namespace tallyport::gui {

namespace {

// Past this many, the items known to be no control are learnt again.
constexpr std::size_t kInertLimit = 4096;
// Frames a form opening holds the typing for its field: it opens in the frame after its Enter,
// takes the keyboard at that frame's end or, scrolled into view first, a few frames later.
constexpr int kHeldTypingFrames = 30;

bool text_field_active(const ImGuiContext& g) {
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

bool plain(const ImGuiIO& io) { return !io.KeyCtrl && !io.KeyAlt && !io.KeySuper; }

bool plain_press(const ImGuiIO& io, int key) {
  return ImGui::IsKeyPressed(key, false) && plain(io);
}

bool popup_open(const ImGuiContext& g, ImGuiID popup) {
  return std::any_of(g.OpenPopupStack.begin(), g.OpenPopupStack.end(),
                     [popup](const ImGuiPopupData& data) { return data.PopupId == popup; });
}

}  // namespace

KeyboardFocus::KeyboardFocus(bool follow_rule)
    : context_(ImGui::GetCurrentContext()), follow_rule_(follow_rule) {
  next_ = static_cast<ItemHookSink*>(context_->TestEngine);
  context_->TestEngine = static_cast<ItemHookSink*>(this);
  context_->TestEngineHookItems = true;
}

KeyboardFocus::~KeyboardFocus() {
  if (context_->TestEngine != static_cast<ItemHookSink*>(this)) return;
  context_->TestEngine = next_;
  context_->TestEngineHookItems = next_ != nullptr;
}

KeyboardFocus* KeyboardFocus::current() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || g->TestEngine == nullptr) return nullptr;
  return static_cast<ItemHookSink*>(g->TestEngine)->keyboard_focus();
}

void KeyboardFocus::begin_frame(const ImGuiWindow* modal) {
  ImGuiContext& g = *context_;
  ImGuiIO& io = g.IO;
  modal_ = modal;
  group_ = 0;
  row_ = 0;
  moved_ = false;
  escaped_ = escape_;
  escape_ = ImGui::IsKeyPressed(keys::kEscape, false);
  pressed_ = false;
  lists_drawn_in_part_.clear();
  std::swap(rows_marked_, rows_marked_before_);
  for (auto& [group, rows] : rows_marked_) rows.clear();
  if (to_list_end_.window != nullptr) {
    // After the frame that drew the last row: the list's end is known now. PageDown onto a last
    // row taller than the view shows its top, as onto any row, and reads on from there.
    ImGuiWindow* window = to_list_end_.window;
    const RowExtent* row = nullptr;
    if (const auto list = rows_marked_before_.find(to_list_end_.group);
        list != rows_marked_before_.end()) {
      if (const auto extent = list->second.find(to_list_end_.row);
          extent != list->second.end() && extent->second.window == window) {
        row = &extent->second;
      }
    }
    const ImRect& view = window->InnerClipRect;
    if (to_list_end_.paging && row != nullptr && row->bottom - row->top > view.GetHeight()) {
      ImGui::SetScrollY(window, window->Scroll.y + (row->top - view.Min.y));
    } else {
      ImGui::SetScrollY(window, window->ScrollMax.y);
    }
    to_list_end_ = ListEnd{};
  }
  give_held_typing();

  // The toolkit hides its navigation frame every frame while its own keyboard navigation is
  // off (it would move the focus with the arrow keys, which the review table uses): the frame
  // of a control reached by Tab is shown again until the mouse presses something.
  if (shown_ != 0) {
    bool clicked = false;
    for (const bool down : io.MouseClicked) clicked = clicked || down;
    if (clicked || g.NavId != shown_) {
      shown_ = 0;
      probing_ = 0;
      probing_region_ = nullptr;
    } else {
      g.NavDisableHighlight = false;
      // A text field reached after the frame it was found in takes the keyboard now.
      if (activate_ == shown_ && !text_field_active(g)) {
        g.NavActivateInputId = shown_;
        g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
      }
    }
  }
  activate_ = 0;

  if (text_field_active(g) && escape_) {
    // The text field reads Escape through the key map; everything else reads the key itself.
    escape_slot_ = io.KeyMap[ImGuiKey_Escape];
    io.KeyMap[ImGuiKey_Escape] = -1;
  }

  if (g.NavWindowingTarget != nullptr && g.NavInputSource == ImGuiInputSource_Keyboard) {
    // The toolkit's Ctrl+Tab window switcher, which would move windows by the arrow keys.
    g.NavWindowingTarget = nullptr;
    g.NavWindowingTargetAnim = nullptr;
    g.NavWindowingHighlightAlpha = 0.0f;
  }
  if (ImGui::IsKeyPressed(keys::kTab) && io.KeyCtrl && !io.KeyAlt && !io.KeySuper) {
    ImGui::NavMoveRequestCancel();
    switch_window(!io.KeyShift);
    return;
  }
  if (ImGui::IsKeyPressed(keys::kTab) && plain(io)) {
    // In place of the toolkit's Tab, which only goes from text field to text field.
    ImGui::NavMoveRequestCancel();
    move(!io.KeyShift);
    return;
  }

  // From the control the keys or a click moved to.
  const ImGuiID from = shown_ != 0 ? shown_ : g.NavId;
  if (from != 0 && !text_field_active(g) && !io.KeyAlt && !io.KeySuper && !io.KeyShift) {
    for (const int key :
         {keys::kUp, keys::kDown, keys::kPageUp, keys::kPageDown, keys::kHome, keys::kEnd}) {
      // Ctrl goes with Home and End alone: the ends of a table.
      if (!ImGui::IsKeyPressed(key) || (io.KeyCtrl && key != keys::kHome && key != keys::kEnd)) {
        continue;
      }
      const ListMove moved = move_in_list(key, from);
      // At the list's end the key is the view's (Up from a picker's first match leaves it).
      if (moved == ListMove::at_end) return;
      if (moved == ListMove::moved || move_in_popup(key, from)) {
        io.KeysDownDuration[key] = FLT_MIN;
        return;
      }
    }
  }

  if (shown_ != 0 && !text_field_active(g) && plain(io) && !io.KeyShift) {
    for (const int key : {keys::kUp, keys::kDown, keys::kLeft, keys::kRight}) {
      if (ImGui::IsKeyPressed(key) && move_in_group(key)) {
        // Taken: the view's own use of the key (the review table's row focus) does not follow.
        io.KeysDownDuration[key] = FLT_MIN;
        return;
      }
    }
  }

  if (g.ActiveId == 0 && shown_ != 0 && (plain_press(io, keys::kEnter) || plain_press(io, ' '))) {
    const Item* focused = find(last_, g.NavId);
    if (focused != nullptr && is_stop(*focused) && !focused->text) {
      g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
      g.NavActivateFlags = ImGuiActivateFlags_None;
      pressed_ = true;
    }
  }
}

void KeyboardFocus::end_frame() {
  ImGuiContext& g = *context_;
  const ImGuiID drawn_on = g.NavId;
  if (escape_slot_ >= 0) {
    g.IO.KeyMap[ImGuiKey_Escape] = escape_slot_;
    escape_slot_ = -1;
  }
  if (g.FrameCount != frame_) current_.clear();  // a frame in which nothing was drawn
  if (inert_.size() > kInertLimit) inert_.clear();
  for (const Item& item : current_) {
    if (!item.clipped && !item.labelled && !item.close_button && !item.marker) {
      inert_.insert(item.id);
    }
  }

  stand_in_for_skipped_children();
  if (probing_ != 0 && probing_region_ != nullptr) {
    // A child window scrolled into view: its first or last control, once it is drawn.
    if (const Item* inside = first_inside(probing_region_, probing_forward_)) {
      probing_ = 0;
      probing_region_ = nullptr;
      focus(*inside);
    } else if (++probe_frames_ > 3) {
      probing_ = 0;
      probing_region_ = nullptr;
    }
  } else if (probing_ != 0) {
    const Item* probed = find(current_, probing_);
    if (probed == nullptr) {
      // Not laid out at all (a window that skipped its items): given up after a few frames.
      if (++probe_frames_ > 3) probing_ = 0;
    } else if (probed->labelled || probed->close_button) {
      probing_ = 0;
    } else if (probed->marker) {
      // A group scrolled into view: entered at its member now drawn.
      if (const Item* entry = group_entry(ring(current_), probed->group, probing_forward_)) {
        focus(*entry);
      } else if (++probe_frames_ > 3) {
        probing_ = 0;
      }
    } else {
      // Drawn, but no control: on to the next stop.
      const ImGuiID from = std::exchange(probing_, 0);
      if (const Item* next = next_stop(current_, from, probing_forward_)) focus(*next);
    }
  }
  reach_row();
  if (const ImGuiID requested = std::exchange(requested_, 0); requested != 0) {
    if (const Item* item = find(current_, requested); item != nullptr && is_stop(*item)) {
      focus(*item);
    }
  }
  settle_focus();
  restore_after_popup();
  // A group is entered again where the focus was in it last, moved there by keys or a click.
  if (const Item* focused = find(current_, g.NavId);
      focused != nullptr && focused->group != 0 && !focused->marker) {
    group_entry_[focused->group] = focused->id;
    entry_row_[focused->group] = focused->row;
  }
  held_ = holder();
  pointed_ = held_ == 0 ? g.NavId : 0;
  gather_held_typing();
  moved_at_end_ = g.NavId != drawn_on && shown_ == g.NavId && g.NavId != 0;
  held_window_ = nullptr;
  if (const Item* held = find(current_, held_); held != nullptr) {
    held_window_ = held->window->RootWindow;
    const ImGuiWindow* floating = floating_root(*held);
    last_in_window_[floating != nullptr ? floating->ID : 0] = held->id;
  } else if (g.NavWindow != nullptr) {
    held_window_ = g.NavWindow->RootWindow;
  }
  last_.swap(current_);
  current_.clear();
  handed_on_.clear();
  group_ = 0;
  row_ = 0;
}

namespace {

bool within(const ImGuiWindow* window, const ImGuiWindow* region) {
  for (; window != nullptr; window = window->ParentWindow) {
    if (window == region) return true;
    if (window == window->RootWindow) return false;
  }
  return false;
}

}  // namespace

// A child window out of sight skips its items, and the toolkit tells of it as an item only
// while it had some in the frame before: each such window of the frame stands in the ring for
// its controls, among its parent's items at its place. Only the windows the frame drew are
// looked at.
void KeyboardFocus::stand_in_for_skipped_children() {
  std::vector<ImGuiWindow*> parents;
  for (const Item& item : current_) {
    if (std::find(parents.begin(), parents.end(), item.window) == parents.end()) {
      parents.push_back(item.window);
    }
  }
  for (ImGuiWindow* parent : parents) {
    for (ImGuiWindow* child : parent->DC.ChildWindows) {
      if (!child->Active || !child->SkipItems ||
          (child->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0 ||
          child->ChildId == 0) {
        continue;
      }
      // Told of already, or standing for itself (a group's beginning inside it).
      if (std::any_of(current_.begin(), current_.end(), [&](const Item& item) {
            return item.id == child->ChildId || item.window == child;
          })) {
        continue;
      }
      Item stand_in;
      stand_in.id = child->ChildId;
      stand_in.window = parent;
      stand_in.focus_scope = parent->DC.NavFocusScopeIdCurrent;
      stand_in.min = child->Pos;
      stand_in.max = ImVec2(child->Pos.x + child->Size.x, child->Pos.y + child->Size.y);
      stand_in.marker = true;
      stand_in.region = child;
      // Before the first item of its parent's below its top, else after the parent's last.
      auto at = current_.end();
      for (auto it = current_.begin(); it != current_.end(); ++it) {
        if (!within(it->window, parent)) continue;
        if (it->min.y >= child->Pos.y) {
          at = it;
          break;
        }
        at = it + 1;
      }
      current_.insert(at, stand_in);
    }
  }
}

const KeyboardFocus::Item* KeyboardFocus::first_inside(const ImGuiWindow* region,
                                                       bool forward) const {
  const std::vector<const Item*> order = ring(current_);
  const Item* found = nullptr;
  for (const Item* item : order) {
    if (!within(item->window, region) || item->marker || !is_stop(*item)) continue;
    found = item;
    if (forward) break;
  }
  return found;
}

namespace {

// A control the focus can be handed to: an enabled one, or one disabled for now where it can be
// seen (the request that disabled it may be ending) while no request has just ended.
bool takes_focus(const RingStop& stop, bool settled) {
  return stop.usable || (stop.disabled && stop.in_view && !settled);
}

// The control now at the place of `gone`, found in `ring` (a ring it was in): the first control
// of `now` that can take the focus after the nearest control before it that is still there,
// else the last before that place, never round to the ring's start; 0 when `gone` is not in
// `ring`. A disabled control is passed over as no place once `settled` (a request has just
// ended). Should the control kept before it now stand after the one kept after it, the place
// is that one's. `gone` itself, if it is still in `now`, takes no part. While `window`, the
// window it stood in (0 for none known), still stands, the place is found among its controls
// first: the focus does not leave a window for the next one while that one holds a control.
ImGuiID place_of(ImGuiID gone, std::span<const ImGuiID> ring, std::span<const RingStop> now,
                 bool settled, ImGuiID window = 0) {
  const auto at = std::find(ring.begin(), ring.end(), gone);
  if (at == ring.end() || now.empty()) return 0;
  std::unordered_map<ImGuiID, std::size_t> index;
  index.reserve(now.size());
  for (std::size_t i = 0; i < now.size(); ++i) index.emplace(now[i].id, i);
  std::size_t start = 0;
  for (auto before = at; before != ring.begin();) {
    if (const auto kept = index.find(*--before); kept != index.end()) {
      start = kept->second + 1;
      break;
    }
  }
  for (auto after = at + 1; after != ring.end(); ++after) {
    if (const auto kept = index.find(*after); kept != index.end()) {
      if (kept->second < start) start = kept->second;
      break;
    }
  }
  // The first control after the place that can take the focus, else the last before it, among
  // the controls `among` admits.
  const auto search = [&](auto&& among) -> ImGuiID {
    const auto takes = [&](std::size_t i) {
      return among(now[i]) && now[i].id != gone && takes_focus(now[i], settled);
    };
    for (std::size_t i = start; i < now.size(); ++i) {
      if (takes(i)) return now[i].id;
    }
    for (std::size_t i = std::min(start, now.size()); i-- > 0;) {
      if (takes(i)) return now[i].id;
    }
    return 0;
  };
  if (window != 0) {
    const ImGuiID in_window = search([&](const RingStop& stop) { return stop.window == window; });
    if (in_window != 0) return in_window;
  }
  return search([](const RingStop&) { return true; });
}

std::vector<ImGuiID> ids_of(std::span<const RingStop> ring) {
  std::vector<ImGuiID> ids;
  ids.reserve(ring.size());
  for (const RingStop& stop : ring) ids.push_back(stop.id);
  return ids;
}

bool has_window(std::span<const RingStop> ring, ImGuiID window) {
  return std::any_of(ring.begin(), ring.end(),
                     [window](const RingStop& stop) { return stop.window == window; });
}

}  // namespace

bool FocusRule::enabled_again(std::span<const RingStop> before, std::span<const RingStop> now) {
  std::unordered_set<ImGuiID> disabled;
  for (const RingStop& stop : before) {
    if (stop.disabled) disabled.insert(stop.id);
  }
  if (disabled.empty()) return false;
  return std::any_of(now.begin(), now.end(), [&](const RingStop& stop) {
    return stop.usable && disabled.contains(stop.id);
  });
}

ImGuiID FocusRule::settle(const RingChange& change) {
  const std::span<const RingStop> now = change.now;
  const bool settled = enabled_again(change.before, now);
  // A window opened over the others went, the keyboard in it: back to the control it was
  // opened from, or the one now at that one's place.
  ImGuiID back = 0;
  for (auto it = on_top_.rbegin(); it != on_top_.rend(); ++it) {
    if (has_window(now, it->window) || it->window != change.held_window) continue;
    if (it->opener == 0) break;
    const bool opener_kept = std::any_of(now.begin(), now.end(), [&](const RingStop& stop) {
      return stop.id == it->opener && takes_focus(stop, settled);
    });
    back = opener_kept ? it->opener : place_of(it->opener, it->ring, now, settled);
    break;
  }
  std::erase_if(on_top_, [&](const OnTop& top) { return !has_window(now, top.window); });
  if (back != 0) return back;

  const std::vector<ImGuiID> before = ids_of(change.before);
  if (change.held_window != 0 && !has_window(now, change.held_window)) {
    // A window went with the keyboard in it, not opened from any control: the window under it
    // has the keyboard again, at the control focused there last or its first.
    const auto under = [&](const RingStop& stop) {
      return stop.window == change.under && stop.usable;
    };
    if (const auto last = std::find_if(
            now.begin(), now.end(),
            [&](const RingStop& stop) { return stop.id == change.under_last && under(stop); });
        last != now.end()) {
      return last->id;
    }
    if (const auto first = std::find_if(now.begin(), now.end(), under); first != now.end()) {
      return first->id;
    }
    // Else the control now at the place of the one focused in it, or of its first.
    ImGuiID gone = change.held;
    if (std::none_of(change.before.begin(), change.before.end(), [&](const RingStop& stop) {
          return stop.id == gone && stop.window == change.held_window;
        })) {
      const auto first =
          std::find_if(change.before.begin(), change.before.end(),
                       [&](const RingStop& stop) { return stop.window == change.held_window; });
      gone = first != change.before.end() ? first->id : 0;
    }
    if (const ImGuiID place = place_of(gone, before, now, settled); place != 0) return place;
  }

  if (change.opened != 0) {
    const bool held_inside = std::any_of(now.begin(), now.end(), [&](const RingStop& stop) {
      return stop.id == change.held && stop.window == change.opened;
    });
    if (!held_inside) {
      on_top_.push_back(
          OnTop{change.opened, change.held != 0 ? change.held : change.pointed, before});
      // Only the keyboard's focus is carried into it; a window opened to be typed into gives
      // its text field the keyboard itself, however it was opened.
      const auto first = std::find_if(now.begin(), now.end(), [&](const RingStop& stop) {
        return stop.window == change.opened && stop.usable;
      });
      return first != now.end() && change.held != 0 ? first->id : 0;
    }
  }

  // The focused control went, or is disabled where it cannot be seen, or stays disabled as the
  // controls disabled with it come back.
  if (change.held == 0) return 0;
  const auto held = std::find_if(now.begin(), now.end(),
                                 [&](const RingStop& stop) { return stop.id == change.held; });
  if (held == now.end() || (held->disabled && !takes_focus(*held, settled))) {
    const auto was = std::find_if(change.before.begin(), change.before.end(),
                                  [&](const RingStop& stop) { return stop.id == change.held; });
    return place_of(change.held, before, now, settled,
                    was != change.before.end() ? was->window : 0);
  }
  return 0;
}

ImGuiID KeyboardFocus::holder() const {
  const ImGuiContext& g = *context_;
  if (shown_ != 0 && g.NavId == shown_) return shown_;
  if (text_field_active(g)) return g.ActiveId;
  return held_ != 0 && g.NavId == held_ ? held_ : 0;
}

namespace {

bool floating(const ImGuiWindow* window) {
  return (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
}

}  // namespace

// Only on a frame whose windows or focused control changed: the rings are made then.
void KeyboardFocus::settle_focus() {
  std::vector<const ImGuiWindow*> windows;
  for (const Item& item : current_) {
    const ImGuiWindow* root = item.window->RootWindow;
    if (!floating(root) && std::find(windows.begin(), windows.end(), root) == windows.end()) {
      windows.push_back(root);
    }
  }
  const ImGuiWindow* opened = nullptr;
  for (const ImGuiWindow* window : windows) {
    if (!windows_.empty() &&
        std::find(windows_.begin(), windows_.end(), window) == windows_.end() &&
        (window->Flags & ImGuiWindowFlags_NoFocusOnAppearing) == 0) {
      opened = window;
    }
  }
  const bool closed = std::any_of(windows_.begin(), windows_.end(), [&](const ImGuiWindow* w) {
    return std::find(windows.begin(), windows.end(), w) == windows.end();
  });
  windows_ = std::move(windows);
  bool held_gone = false;
  if (held_ != 0 && find(current_, held_) == nullptr) {
    // Not while the row it was on only scrolled out of its table: gone when its list's row is
    // drawn without it (Cancel became Retry), or the list holds no such row any more.
    const Item* before = find(last_, held_);
    const auto drawn = [&](bool same_row) {
      return std::any_of(current_.begin(), current_.end(), [&](const Item& item) {
        return item.group == before->group && (!same_row || item.row == before->row);
      });
    };
    if (before == nullptr || before->group == 0) {
      held_gone = true;
    } else if (before->row != 0) {
      // Its row drawn, though with no control left in it (a job answered, its Cancel gone).
      const auto marked = rows_marked_.find(before->group);
      const bool row_drawn = marked != rows_marked_.end() && marked->second.contains(before->row);

      const auto rows = rows_.find(before->group);
      held_gone = row_drawn || drawn(true) || (rows != rows_.end() && before->row > rows->second);
    } else {
      held_gone = !drawn(false);
    }
  }
  const auto handed_on = [&](ImGuiID id) {
    return std::find(handed_on_.begin(), handed_on_.end(), id) != handed_on_.end();
  };
  const bool held_handed_on = held_ != 0 && handed_on(held_) && find(current_, held_) != nullptr;
  const bool changed =
      opened != nullptr || closed || held_gone || held_handed_on || held_out_of_sight();
  // Else only a focused control disabled for now asks for the rings: it may have been left
  // disabled as its request ended.
  const Item* held = find(current_, held_);
  if (!changed && (held == nullptr || !held_when_disabled(*held))) return;
  // A control handed on from is no place in the ring of this frame, as if it had gone.
  const auto stops = [&](const std::vector<Item>& items, bool drawn_now) {
    std::vector<RingStop> out;
    for (const Item* item : ring(items, true)) {
      if (drawn_now && handed_on(item->id)) continue;
      out.push_back(RingStop{item->id, item->window->RootWindow->ID, is_stop(*item),
                             held_when_disabled(*item), item->in_view});
    }
    return out;
  };
  const std::vector<RingStop> before = stops(last_, false);
  const std::vector<RingStop> now = stops(current_, true);
  if (!changed && !FocusRule::enabled_again(before, now)) return;
  RingChange change{before, now};
  change.held = held_;
  change.held_window =
      held_window_ != nullptr && (held_ != 0 || escape_ || escaped_) ? held_window_->ID : 0;
  change.pointed = pointed_;
  change.opened = opened != nullptr ? opened->ID : 0;
  if (closed) {
    // As the toolkit chooses the window to focus when the focused one goes: the one focused
    // last of those that stay.
    const ImGuiContext& g = *context_;
    for (int i = g.WindowsFocusOrder.Size - 1; i >= 0; --i) {
      const ImGuiWindow* window = g.WindowsFocusOrder[i];
      if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) continue;
      change.under = window->ID;
      change.under_last = window->NavLastIds[0];
      break;
    }
  }
  const ImGuiID target = follow_rule_ ? rule_.settle(change) : 0;
  const Item* item = find(current_, target);
  // A move of this frame (Tab, a view's own) stands, and one still looking for its control.
  if (!moved_ && probing_ == 0 && item != nullptr &&
      (is_stop(*item) || held_when_disabled(*item))) {
    focus(*item);
  }
}

// The focused control has just become disabled where it cannot be seen, or was pushed out of
// view while disabled, by what it did rather than by the member scrolling.
bool KeyboardFocus::held_out_of_sight() const {
  const Item* now = find(current_, held_);
  if (now == nullptr || !held_when_disabled(*now) || now->in_view) return false;
  const Item* before = find(last_, held_);
  if (before == nullptr || (before->disabled && !before->in_view)) return false;
  const ImGuiIO& io = context_->IO;
  const bool mouse_down =
      std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; });
  return io.MouseWheel == 0.0f && io.MouseWheelH == 0.0f && !mouse_down;
}

void KeyboardFocus::hold_typing() {
  const ImGuiContext& g = *context_;
  // What this frame typed into a text field being edited went there already.
  held_typing_ = HeldTyping{{}, text_field_active(g) ? g.ActiveId : 0, 0, 0};
}

// At a frame's end: the characters of the frame the holding began in, unless a text field being
// typed into took them; and the text field that has the keyboard now, once nothing is still to
// activate it (which would make it drop what it is given).
void KeyboardFocus::gather_held_typing() {
  if (!held_typing_) return;
  const ImGuiContext& g = *context_;
  HeldTyping& held = *held_typing_;
  if (held.frames++ == 0 && held.typed_in == 0) {
    held.characters.insert(held.characters.end(), g.IO.InputQueueCharacters.begin(),
                           g.IO.InputQueueCharacters.end());
  }
  const bool activating = activate_ != 0 || g.NavActivateInputId != 0;
  held.taking = text_field_active(g) && g.ActiveId != held.typed_in && !activating ? g.ActiveId : 0;
}

// At a frame's start: the field that took the keyboard reads what was held, ahead of what this
// frame typed; until then what each frame types is held too, kept from whatever the frame
// activates (a field reads no typing in the frame it is activated).
void KeyboardFocus::give_held_typing() {
  if (!held_typing_) return;
  ImGuiContext& g = *context_;
  ImVector<ImWchar>& queue = g.IO.InputQueueCharacters;
  std::vector<ImWchar>& held = held_typing_->characters;
  const bool taken =
      held_typing_->taking != 0 && text_field_active(g) && g.ActiveId == held_typing_->taking;
  held.insert(held.end(), queue.begin(), queue.end());
  queue.resize(0);
  // Past the frames a form takes to open, no field took it: it goes on to wherever the keyboard
  // is, as if never held.
  if (taken || held_typing_->frames > kHeldTypingFrames) {
    for (const ImWchar c : held) queue.push_back(c);
    held_typing_.reset();
  }
}

// A pop-up closed by the keyboard (Escape, or Enter or Space on one of its entries) gives the
// focus back to the control that opened it.
void KeyboardFocus::restore_after_popup() {
  const ImGuiContext& g = *context_;
  ImGuiID opener = 0;
  for (const OpenPopup& popup : popups_) {
    if (!popup_open(g, popup.popup)) {
      opener = popup.opener;
      break;
    }
  }
  std::vector<OpenPopup> open;
  bool opened = false;
  for (const ImGuiPopupData& data : g.OpenPopupStack) {
    const auto known = std::find_if(popups_.begin(), popups_.end(),
                                    [&](const OpenPopup& p) { return p.popup == data.PopupId; });
    if (known != popups_.end()) {
      open.push_back(*known);
    } else {
      open.push_back(
          {data.PopupId, data.SourceWindow != nullptr ? data.SourceWindow->NavLastIds[0] : 0});
      opened = true;
    }
  }
  popups_ = std::move(open);
  if (opened && pressed_) {
    // Opened from the keyboard: the focus is drawn on its first control.
    if (const Item* first = next_stop(current_, 0, true)) focus(*first);
    return;
  }
  if (opener == 0 || !(escape_ || pressed_) || g.ActiveId != 0) return;
  // Unless what the entry did took the focus elsewhere (a dialog it opened). The opener had the
  // focus, so it is a control even where this frame did not tell its label (a drop-down list's
  // box, drawn open); it may be disabled while what the entry asked for runs (a workflow
  // picked loads).
  const Item* item = find(current_, opener);
  const bool kept_out = item != nullptr && item->unusable && !item->disabled;
  if (item == nullptr || item->marker || kept_out ||
      (g.NavWindow != nullptr && g.NavWindow->RootWindow != item->window->RootWindow)) {
    return;
  }
  focus(*item);
}

const KeyboardFocus::Item* KeyboardFocus::find(const std::vector<Item>& items, ImGuiID id) const {
  if (id == 0) return nullptr;
  for (const Item& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

bool KeyboardFocus::held_when_disabled(const Item& item) const {
  if (!item.disabled || item.marker) return false;
  Item enabled = item;
  enabled.unusable = false;
  return is_stop(enabled);
}

bool KeyboardFocus::is_stop(const Item& item) const {
  return item.stop() && (item.labelled || item.close_button || !inert_.contains(item.id));
}

std::vector<const KeyboardFocus::Item*> KeyboardFocus::ring(const std::vector<Item>& items,
                                                            bool whole,
                                                            const ImGuiWindow* within) const {
  const ImGuiContext& g = *context_;
  // The window that holds the ring alone: an open pop-up, else the modal dialog on top, else
  // the window asked for.
  const ImGuiWindow* only = nullptr;
  if (whole) {
  } else if (!g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window != nullptr) {
    only = g.OpenPopupStack.back().Window->RootWindow;
  } else if (modal_ != nullptr) {
    only = modal_->RootWindow;
  } else {
    only = within;
  }
  std::vector<const ImGuiWindow*> roots;
  for (const Item& item : items) {
    const ImGuiWindow* root = item.window->RootWindow;
    if (only != nullptr
            ? root != only
            : (root->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) {
      continue;
    }
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  // Panel by panel in their place on screen: the menu bar and the tabs, the view beside its
  // side panel, the windows standing over them, the status strip.
  std::stable_sort(roots.begin(), roots.end(), [](const ImGuiWindow* a, const ImGuiWindow* b) {
    return a->Pos.y != b->Pos.y ? a->Pos.y < b->Pos.y : a->Pos.x < b->Pos.x;
  });
  std::vector<const Item*> order;
  for (const ImGuiWindow* root : roots) {
    for (const Item& item : items) {
      if (item.window->RootWindow == root) order.push_back(&item);
    }
  }
  return order;
}

const KeyboardFocus::Item* KeyboardFocus::next_stop(const std::vector<Item>& items, ImGuiID from,
                                                    bool forward, const ImGuiWindow* within) const {
  const std::vector<const Item*> order = ring(items, false, within);
  const std::size_t n = order.size();
  if (n == 0) return nullptr;
  std::size_t start = 0;
  ImGuiID group = 0;
  bool found = false;
  for (std::size_t i = 0; i < n && from != 0; ++i) {
    if (order[i]->id != from) continue;
    start = i;
    group = order[i]->group;
    found = true;
    break;
  }
  // From a list's row, on through the row's own controls before leaving the list.
  // (From one found to be no control, on to the row's next.)
  if (found && order[start]->row != 0) {
    const Item* from_item = order[start];
    std::vector<const Item*> here;
    for (const Item* item : order) {
      if (item == from_item || (item->group == group && item->row == from_item->row &&
                                !item->marker && is_stop(*item))) {
        here.push_back(item);
      }
    }
    const auto at = std::find(here.begin(), here.end(), from_item);
    if (forward && at + 1 != here.end()) return *(at + 1);
    if (!forward && at != here.begin()) return *(at - 1);
  }
  // From the control focused, round the ring; from none, from either end.
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t j = found ? (forward ? (start + k + 1) % n : (start + n - (k + 1) % n) % n)
                                : (forward ? k : n - 1 - k);
    const Item& item = *order[j];
    if ((group != 0 && item.group == group) || !is_stop(item)) continue;
    if (item.group == 0) return &item;
    if (const Item* entry = group_entry(order, item.group, forward)) return entry;
    if (item.marker) return &item;  // a group none of whose members is drawn
  }
  return nullptr;
}

const KeyboardFocus::Item* KeyboardFocus::group_entry(const std::vector<const Item*>& order,
                                                      ImGuiID group, bool forward) const {
  // The member focused there last, else the first; in a list, the first control of its row
  // (the last, going back).
  const Item* found = nullptr;
  if (const auto entry = group_entry_.find(group); entry != group_entry_.end()) {
    for (const Item* member : order) {
      if (member->group == group && member->id == entry->second && !member->marker &&
          is_stop(*member)) {
        found = member;
        break;
      }
    }
  }
  for (const Item* member : order) {
    if (found != nullptr) break;
    if (member->group == group && !member->marker && is_stop(*member)) found = member;
  }
  if (found == nullptr || found->row == 0) return found;
  // The ring's items are the frame's, in its order.
  std::vector<const Item*> row;
  for (const Item* member : order) {
    if (member->group == group && member->row == found->row && !member->marker &&
        is_stop(*member)) {
      row.push_back(member);
    }
  }
  return forward ? row.front() : row.back();
}

std::vector<const KeyboardFocus::Item*> KeyboardFocus::row_stops(const std::vector<Item>& items,
                                                                 ImGuiID group,
                                                                 std::size_t row) const {
  std::vector<const Item*> stops;
  for (const Item& item : items) {
    if (item.group == group && item.row == row && !item.marker && is_stop(item)) {
      stops.push_back(&item);
    }
  }
  return stops;
}

namespace {

// How far a page key moves among `count` entries of which `shown` are in view: all but one, so
// that the entry last in view comes first (or last) in the next page.
std::size_t page_step(std::size_t shown) { return shown > 1 ? shown - 1 : 1; }

// Where a list key moves from entry `at` of `count`, at most `page` at a time.
std::size_t list_target(int key, std::size_t at, std::size_t count, std::size_t page) {
  const std::size_t last = count - 1;
  switch (key) {
    case keys::kUp:
      return at > 0 ? at - 1 : 0;
    case keys::kDown:
      return std::min(at + 1, last);
    case keys::kPageUp:
      return at > page ? at - page : 0;
    case keys::kPageDown:
      return std::min(at + page, last);
    case keys::kHome:
      return 0;
    default:
      return last;
  }
}

template <typename Item>
const Item* nearest_across(const std::vector<const Item*>& row, float across) {
  const Item* best = nullptr;
  float best_distance = FLT_MAX;
  for (const Item* item : row) {
    const float distance = std::abs((item->min.x + item->max.x) * 0.5f - across);
    if (distance < best_distance) {
      best = item;
      best_distance = distance;
    }
  }
  return best;
}

bool wholly_in_view(const ImVec2& min, const ImVec2& max, const ImGuiWindow* window) {
  const ImRect& view = window->InnerClipRect;
  return min.y >= view.Min.y && max.y <= view.Max.y;
}

}  // namespace

// A list key on a list's row: to the row it reaches, at the control of the same place there.
// A row not drawn in the last frame is asked of the view, and reached at this frame's end.
KeyboardFocus::ListMove KeyboardFocus::move_in_list(int key, ImGuiID from) {
  const Item* at = find(last_, from);
  if (at == nullptr || at->row == 0) return ListMove::none;
  const auto rows = rows_.find(at->group);
  if (rows == rows_.end() || rows->second == 0) return ListMove::none;
  if (scroll_within_row(key, at->group, at->row)) return ListMove::moved;
  // The rows in view in the last frame; a row's controls are drawn together.
  std::size_t shown = 0;
  std::size_t counted = 0;
  for (const Item& item : last_) {
    if (item.group != at->group || item.row == 0 || item.row == counted || item.marker ||
        !wholly_in_view(item.min, item.max, item.window)) {
      continue;
    }
    counted = item.row;
    ++shown;
  }
  const std::size_t target = list_target(key, at->row - 1, rows->second, page_step(shown)) + 1;
  if (target == at->row) return ListMove::at_end;
  const float across = (at->min.x + at->max.x) * 0.5f;
  probing_forward_ = true;
  if ((key == keys::kEnd || key == keys::kPageDown) && target == rows->second) {
    to_list_end_ = ListEnd{at->window, at->group, target, key == keys::kPageDown};
  }
  if (const Item* there = nearest_across(row_stops(last_, at->group, target), across)) {
    focus(*there);
  } else {
    const bool ahead = key == keys::kDown || key == keys::kPageDown || key == keys::kEnd;
    reach_ = RowRequest{at->group, target, across, ahead, 0};
  }
  return ListMove::moved;
}

// Down and PageDown while the row's end lies below the view, Up and PageUp while its start lies
// above it, scroll through the row, a few lines or a page at a time, as far as its edge: a row
// taller than the view (a long message) is read to its end before the keys move on.
bool KeyboardFocus::scroll_within_row(int key, ImGuiID group, std::size_t row) {
  const auto list = rows_marked_before_.find(group);
  if (list == rows_marked_before_.end()) return false;
  const auto extent = list->second.find(row);
  if (extent == list->second.end() || extent->second.window == nullptr) return false;
  ImGuiWindow* window = extent->second.window;
  const ImRect& view = window->InnerClipRect;
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float page = std::max(line, view.GetHeight() - 2.0f * line);
  const bool down = key == keys::kDown || key == keys::kPageDown;
  if (!down && key != keys::kUp && key != keys::kPageUp) return false;
  const float step = key == keys::kDown || key == keys::kUp ? 3.0f * line : page;
  // How far the row reaches past the view's edge in the key's direction.
  const float beyond = down ? extent->second.bottom - view.Max.y : view.Min.y - extent->second.top;
  if (beyond <= 1.0f) return false;
  const float by = std::min(step, beyond);
  ImGui::SetScrollY(window, window->Scroll.y + (down ? by : -by));
  return true;
}

// The row of `group` with controls that a move to row `target` (from 1) reaches among those
// drawn in `items`: that row, else the first past it in the move's direction, else the last
// before it.
std::size_t KeyboardFocus::row_with_controls(const std::vector<Item>& items, ImGuiID group,
                                             std::size_t target, bool ahead) const {
  std::size_t past = 0;
  std::size_t before = 0;
  for (const Item& item : items) {
    if (item.group != group || item.row == 0 || item.marker || !is_stop(item)) continue;
    if (item.row == target) return target;
    const bool beyond = ahead ? item.row > target : item.row < target;
    std::size_t& side = beyond ? past : before;
    // The one nearest the target on its side.
    const auto distance = [&](std::size_t row) {
      return row > target ? row - target : target - row;
    };
    if (side == 0 || distance(item.row) < distance(side)) side = item.row;
  }
  return past != 0 ? past : before;
}

// A row a key moved to, drawn in this frame at the view's asking: the focus goes there.
void KeyboardFocus::reach_row() {
  if (reach_.group == 0) return;
  // A row without a control (a disabled one, none at all) is passed over.
  const std::size_t row = row_with_controls(current_, reach_.group, reach_.row, reach_.ahead);
  if (const Item* there =
          row != 0 ? nearest_across(row_stops(current_, reach_.group, row), reach_.across)
                   : nullptr) {
    reach_ = RowRequest{};
    focus(*there);
  } else if (++reach_.frames > 3) {
    reach_ = RowRequest{};
  }
}

// A list key in an open pop-up: to the entry it reaches among the pop-up's controls.
bool KeyboardFocus::move_in_popup(int key, ImGuiID from) {
  if (context_->OpenPopupStack.empty()) return false;
  std::vector<const Item*> stops;
  std::size_t at = 0;
  bool found = false;
  std::size_t shown = 0;
  for (const Item* item : ring(last_)) {
    if (item->marker || !is_stop(*item)) continue;
    if (item->id == from) {
      at = stops.size();
      found = true;
    }
    if (wholly_in_view(item->min, item->max, item->window)) ++shown;
    stops.push_back(item);
  }
  if (!found) return false;
  focus(*stops[list_target(key, at, stops.size(), page_step(shown))]);
  return true;
}

const ImGuiWindow* KeyboardFocus::floating_root(const Item& item) const {
  const ImGuiWindow* root = item.window->RootWindow;
  constexpr ImGuiWindowFlags kNotFloating =
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;
  // The toolkit's fallback window holds what was drawn outside any window: no window at all.
  return (root->Flags & kNotFloating) == 0 && !root->IsFallbackWindow ? root : nullptr;
}

void KeyboardFocus::move(bool forward) {
  const ImGuiContext& g = *context_;
  ImGuiID from = text_field_active(g) ? g.ActiveId : g.NavId;
  if (probing_ != 0) from = probing_;
  // Round a floating window's own controls while the focus is in it.
  const Item* at = find(last_, from);
  if (const Item* next =
          next_stop(last_, from, forward, at != nullptr ? floating_root(*at) : nullptr)) {
    probing_forward_ = forward;
    focus(*next);
  }
}

void KeyboardFocus::switch_window(bool forward) {
  const ImGuiContext& g = *context_;
  if (!g.OpenPopupStack.empty() || modal_ != nullptr) return;
  // The view (none) and the windows floating over it, in their order in the ring.
  const std::vector<const Item*> order = ring(last_);
  std::vector<const ImGuiWindow*> places{nullptr};
  for (const Item* item : order) {
    const ImGuiWindow* root = floating_root(*item);
    if (root != nullptr && std::find(places.begin(), places.end(), root) == places.end()) {
      places.push_back(root);
    }
  }
  const std::size_t n = places.size();
  if (n < 2) return;
  const Item* at = find(last_, text_field_active(g) ? g.ActiveId : g.NavId);
  const auto here =
      std::find(places.begin(), places.end(), at != nullptr ? floating_root(*at) : nullptr);
  const std::size_t index =
      here != places.end() ? static_cast<std::size_t>(here - places.begin()) : 0;
  for (std::size_t k = 1; k < n; ++k) {
    const ImGuiWindow* place = places[forward ? (index + k) % n : (index + n - k) % n];
    const auto in_place = [&](const Item& item) {
      return floating_root(item) == place && is_stop(item);
    };
    // At the control focused there last, else its first.
    const Item* entry = nullptr;
    if (const auto last = last_in_window_.find(place != nullptr ? place->ID : 0);
        last != last_in_window_.end()) {
      entry = find(last_, last->second);
      if (entry != nullptr && (!in_place(*entry) || entry->marker)) entry = nullptr;
    }
    for (const Item* item : order) {
      if (entry != nullptr) break;
      if (!in_place(*item)) continue;
      if (item->group == 0) {
        entry = item;
      } else if (const Item* member = group_entry(order, item->group, true)) {
        entry = member;
      } else if (item->marker) {
        entry = item;
      }
    }
    if (entry != nullptr) {
      probing_forward_ = true;
      focus(*entry);
      return;
    }
  }
}

// The arrow keys among the members of the focused control's group: the nearest one above,
// below, left or right of it, in line with it.
bool KeyboardFocus::move_in_group(int key) {
  const Item* at = find(last_, shown_);
  if (at == nullptr || at->group == 0) return false;
  const bool vertical = key == keys::kUp || key == keys::kDown;
  const bool ahead = key == keys::kDown || key == keys::kRight;
  const Item* best = nullptr;
  float best_distance = FLT_MAX;
  for (const Item& item : last_) {
    if (item.group != at->group || &item == at || !is_stop(item)) continue;
    const bool in_line = vertical ? item.min.x < at->max.x && item.max.x > at->min.x
                                  : item.min.y < at->max.y && item.max.y > at->min.y;
    // How far its centre lies ahead of the focused one's, along the key's direction.
    const float distance =
        vertical ? (item.min.y + item.max.y - at->min.y - at->max.y) * (ahead ? 0.5f : -0.5f)
                 : (item.min.x + item.max.x - at->min.x - at->max.x) * (ahead ? 0.5f : -0.5f);
    // The nearest, counting the way across too: the next row's control of the same column.
    const float across = vertical
                             ? std::abs(item.min.x + item.max.x - at->min.x - at->max.x) * 0.5f
                             : std::abs(item.min.y + item.max.y - at->min.y - at->max.y) * 0.5f;
    if (!in_line || distance <= 0.0f || distance + across >= best_distance) continue;
    best = &item;
    best_distance = distance + across;
  }
  if (best == nullptr) return false;
  focus(*best);
  return true;
}

void KeyboardFocus::focus(const Item& item) {
  ImGuiContext& g = *context_;
  moved_ = true;
  if (g.ActiveId != 0) ImGui::ClearActiveID();
  ImGui::FocusWindow(item.window);
  ImGui::SetNavID(item.id, ImGuiNavLayer_Main, item.focus_scope,
                  ImRect(item.min.x - item.window->Pos.x, item.min.y - item.window->Pos.y,
                         item.max.x - item.window->Pos.x, item.max.y - item.window->Pos.y));
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  // A window that appeared in this frame would have the toolkit focus its first item next.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  shown_ = item.id;
  // Learnt as a control or not once it is drawn, in the next frame.
  probing_ = item.labelled || item.close_button ? 0 : item.id;
  probing_region_ = item.region;
  probe_frames_ = 0;
  if (item.group != 0 && !item.marker) group_entry_[item.group] = item.id;
  if (item.text) {
    // Activated in the frame it is drawn in: now, or in the next when that frame is over.
    g.NavActivateInputId = item.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
    activate_ = item.id;
  }
  // In view, with room for a line beyond it, so that the control after it is drawn and can
  // take the next Tab.
  const float room = ImGui::GetFrameHeightWithSpacing();
  ImGui::ScrollToRectEx(item.window,
                        ImRect(item.min.x, item.min.y - room, item.max.x, item.max.y + room));
}

void KeyboardFocus::item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) {
  if (next_ != nullptr) next_->item_added(context, min, max, id);
  if (context.FrameCount != frame_) {
    // A frame whose end this did not see (one drawn without the App) counts for nothing.
    current_.clear();
    frame_ = context.FrameCount;
  }
  // A child window told of as an item of its parent is no control; a multi-line text field
  // tells of its one item twice.
  if (context.WithinEndChild || (!current_.empty() && current_.back().id == id)) return;
  ImGuiWindow* window = context.CurrentWindow;
  bool close_button = false;
  if (window->DC.NavLayerCurrent != ImGuiNavLayer_Main) {
    // Of a title bar or its resize grips, only the close button is a control.
    close_button = id == ImHashStr("#CLOSE", 0, window->IDStack.back());
    if (!close_button) return;
    // The toolkit draws no focus frame on it: drawn here, as it is laid out in the title bar.
    ImGui::RenderNavHighlight(ImRect(min, max), id);
  }
  const ImGuiItemFlags flags = context.LastItemData.InFlags;
  Item item;
  item.id = id;
  item.window = window;
  item.focus_scope = window->DC.NavFocusScopeIdCurrent;
  item.group = group_;
  item.row = group_ != 0 ? row_ : 0;
  item.min = min;
  item.max = max;
  item.text = (flags & ImGuiItemFlags_Inputable) != 0;
  item.disabled = (flags & ImGuiItemFlags_Disabled) != 0;
  item.unusable =
      (flags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNav)) != 0;
  item.close_button = close_button;
  // As the toolkit decides right after: an item out of sight is not drawn, so it never tells
  // its label.
  item.in_view = ImRect(min, max).Overlaps(window->ClipRect);
  item.clipped = !item.in_view && id != context.ActiveId && id != context.NavId;
  current_.push_back(item);
}

void KeyboardFocus::item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) {
  if (next_ != nullptr) next_->item_info(context, id, label, flags);
  // Only controls tell the toolkit's hooks their label: a button, a check box, a text field, a
  // header, a selectable row, a menu entry, a tab.
  if (context.FrameCount != frame_ || current_.empty() || current_.back().id != id) return;
  Item& item = current_.back();
  item.labelled = true;
  // Disabled after the item was added (a widget that greys itself) is no stop either.
  if ((context.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) {
    item.unusable = true;
    item.disabled = true;
  }
}

TabGroup::TabGroup(const char* name, std::size_t rows) : TabGroup(name) {
  rows_ = rows;
  if (focus_ != nullptr) focus_->rows_[id_] = rows;
}

TabGroup::TabGroup(const char* name) : focus_(KeyboardFocus::current()), name_(name) {
  if (focus_ == nullptr) return;
  outer_ = focus_->group_;
  outer_row_ = focus_->row_;
  id_ = ImGui::GetID(name);
  focus_->group_ = id_;
  focus_->row_ = 0;
  // The group's place, its window's, known even while the window skips its items.
  ImGuiContext& g = *GImGui;
  if (g.FrameCount != focus_->frame_) {
    focus_->current_.clear();
    focus_->frame_ = g.FrameCount;
  }
  ImGuiWindow* window = g.CurrentWindow;
  KeyboardFocus::Item marker;
  marker.id = focus_->group_;
  marker.window = window;
  marker.focus_scope = window->DC.NavFocusScopeIdCurrent;
  marker.group = focus_->group_;
  marker.min = window->Pos;
  marker.max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
  marker.marker = true;
  // A stop only while its window is out of sight: a group drawn with no member is empty.
  marker.unusable = !window->SkipItems;
  focus_->current_.push_back(marker);
}

void TabGroup::row(std::size_t index) {
  if (focus_ == nullptr) return;
  if (focus_->row_ != index + 1) ++drawn_;
  focus_->row_ = index + 1;
  focus_->rows_marked_[id_].try_emplace(index + 1);
}

void TabGroup::reach(std::size_t index) {
  if (focus_ == nullptr) return;
  focus_->reach_ = KeyboardFocus::RowRequest{id_, index + 1, 0.0f, true, 0};
}

void TabGroup::row_drawn(std::size_t index, float top, float bottom) {
  if (focus_ == nullptr) return;
  focus_->rows_marked_[id_][index + 1] = {ImGui::GetCurrentWindow(), top, bottom};
}

std::optional<std::size_t> TabGroup::kept_row() const {
  if (focus_ == nullptr) return std::nullopt;
  std::size_t row = 0;
  if (focus_->reach_.group == id_) {
    row = focus_->reach_.row;
  } else if (const auto entry = focus_->entry_row_.find(id_); entry != focus_->entry_row_.end()) {
    row = entry->second;
  }
  const auto rows = focus_->rows_.find(id_);
  if (row == 0 || rows == focus_->rows_.end() || row > rows->second) return std::nullopt;
  return row - 1;
}

TabGroup::~TabGroup() {
  if (focus_ == nullptr) return;
  if (drawn_ < rows_ && !drawn_in_part_) focus_->lists_drawn_in_part_.emplace_back(name_);
  focus_->group_ = outer_;
  focus_->row_ = outer_row_;
}

}  // namespace tallyport::gui
