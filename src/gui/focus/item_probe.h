#pragma once

// What a test driver sees of a frame's widgets: every labelled item that ImGui registers, with
// its window, its place and whether it took input, through the item hooks ImGui offers to test
// engines. Nothing is recorded while no probe is attached to the context.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/focus/item_hooks.h"

namespace tallyport::gui {

struct ProbedItem {
  ImGuiID id = 0;
  std::string window;  // the name of the window that holds the item
  std::string label;   // as given, "##" suffix included
  ImVec2 min;
  ImVec2 max;
  bool disabled = false;
  bool checked = false;  // check boxes and menu entries that show ticked

  // The label as shown: the text before "##".
  std::string_view shown() const;
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f); }
};

class ItemProbe final : public ItemHookSink {
 public:
  // Attaches to the current context, in front of the sink attached before (the App's keyboard
  // focus), which goes on seeing every item; the probe must outlive it or be detached first.
  void attach();
  void detach();
  // Called after each frame is rendered: its items become the ones found.
  void end_frame() { done_ = current_; }
  // The items of the last frame drawn.
  const std::vector<ProbedItem>& items() const { return done_; }
  // The first item of the last frame whose shown or whole label is `label`, in a window whose
  // name starts with `window` when given.
  std::optional<ProbedItem> find(std::string_view label,
                                 std::optional<std::string_view> window = std::nullopt) const;

  void item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) override;
  void item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) override;
  KeyboardFocus* keyboard_focus() override {
    return next_ != nullptr ? next_->keyboard_focus() : nullptr;
  }

 private:
  ItemHookSink* next_ = nullptr;
  int frame_ = -1;
  std::vector<ProbedItem> current_;
  std::vector<ProbedItem> done_;
  ImGuiID pending_id_ = 0;
  ImVec2 pending_min_;
  ImVec2 pending_max_;
  bool pending_recorded_ = false;
};

}  // namespace tallyport::gui
