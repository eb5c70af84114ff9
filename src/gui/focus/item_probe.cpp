/*
 * Records ImGui's labelled items as one link in the chain of hook sinks on the context. Each item
 * arrives in two steps: item_added keeps its id and rectangle, then item_info supplies the label
 * and completes the entry. Entries gather in current_, and find sees them once end_frame has
 * copied them to done_.
 */
#include "gui/focus/item_probe.h"

#include <imgui_internal.h>

namespace tallyport::gui {

// The view points into label, so it must not outlive the item; "Save##2" gives "Save".
std::string_view ProbedItem::shown() const {
  std::string_view text = label;
  if (std::size_t cut = text.find("##"); cut != std::string_view::npos) text = text.substr(0, cut);
  return text;
}

void ItemProbe::attach() {
  ImGuiContext& context = *ImGui::GetCurrentContext();
  next_ = static_cast<ItemHookSink*>(context.TestEngine);
  // TestEngine is a void pointer, so it must hold the exact base type it is later cast back to.
  context.TestEngine = static_cast<ItemHookSink*>(this);
  context.TestEngineHookItems = true;
}

void ItemProbe::detach() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  // Only the sink at the front can unlink itself; otherwise the chain stays as it is.
  if (context == nullptr || context->TestEngine != static_cast<ItemHookSink*>(this)) return;
  context->TestEngine = next_;
  context->TestEngineHookItems = next_ != nullptr;
  next_ = nullptr;
}

std::optional<ProbedItem> ItemProbe::find(std::string_view label,
                                          std::optional<std::string_view> window) const {
  for (const ProbedItem& item : done_) {
    if (item.shown() != label && item.label != label) continue;
    // Searching back from position 0 can match only there, making this a prefix test.
    if (window && item.window.rfind(*window, 0) != 0) continue;
    return item;
  }
  return std::nullopt;
}

void ItemProbe::item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) {
  if (next_ != nullptr) next_->item_added(context, min, max, id);
  if (context.FrameCount != frame_) {
    current_.clear();
    frame_ = context.FrameCount;
  }
  pending_id_ = id;
  pending_min_ = min;
  pending_max_ = max;
  pending_recorded_ = false;
}

void ItemProbe::item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) {
  if (next_ != nullptr) next_->item_info(context, id, label, flags);
  // The pending rectangle belongs to pending_id_ alone, so a label for another id is dropped.
  if (id != pending_id_ || label == nullptr || context.FrameCount != frame_) return;
  ProbedItem item;
  item.id = id;
  item.window = context.CurrentWindow != nullptr ? context.CurrentWindow->Name : "";
  item.label = label;
  item.min = pending_min_;
  item.max = pending_max_;
  item.disabled = (context.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  item.checked = (flags & ImGuiItemStatusFlags_Checked) != 0;
  // A widget built on another tells of the one item twice (a menu entry after its selectable,
  // to say whether it is ticked): the later word holds.
  if (pending_recorded_) {
    current_.back() = std::move(item);
  } else {
    current_.push_back(std::move(item));
    pending_recorded_ = true;
  }
}

}  // namespace tallyport::gui
