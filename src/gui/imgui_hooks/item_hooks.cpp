// The hooks ImGui calls when built for a test engine, compiled into the ImGui library itself so
// that every program linking ImGui has them. They forward to the attached sink, if any.

#include "gui/focus/item_hooks.h"

#include <imgui_internal.h>

namespace {

tallyport::gui::ItemHookSink* sink(ImGuiContext* context) {
  return static_cast<tallyport::gui::ItemHookSink*>(context->TestEngine);
}

}  // namespace

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* context, const ImRect& bb, ImGuiID id) {
  if (auto* attached = sink(context)) attached->item_added(*context, bb.Min, bb.Max, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* context, ImGuiID id, const char* label,
                                  ImGuiItemStatusFlags flags) {
  if (auto* attached = sink(context)) attached->item_info(*context, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext* /*context*/, const char* /*fmt*/, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* /*context*/, ImGuiID /*id*/) {
  return nullptr;
}
