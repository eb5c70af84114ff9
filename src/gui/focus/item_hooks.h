#pragma once

// The receiver of ImGui's test-engine item hooks: ImGui is built with the hooks on, and they
// forward every labelled item to the sink attached to the context as its test engine.

#include <imgui.h>

namespace tallyport::gui {

class KeyboardFocus;

class ItemHookSink {
 public:
  virtual ~ItemHookSink() = default;
  virtual void item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) = 0;
  virtual void item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) = 0;
  // The keyboard focus among the sinks attached, if any.
  virtual KeyboardFocus* keyboard_focus() { return nullptr; }
};

}  // namespace tallyport::gui
