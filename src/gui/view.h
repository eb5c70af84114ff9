#pragma once

// The views of the desktop's central area, one per tab. The base class owns the chrome: the
// central window with the view's margins and background, and a side panel with its title,
// close button and resize grip where the view has one. A view draws only its content.
// `register_views` (gui/register_views.h) adds every view to the registry, once, at start-up.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/fonts.h"

namespace tallyport::gui {

// The flags of the desktop's fixed windows: the top and bottom panels, the central window and
// a view's side panel.
inline constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus;

enum class ViewId : std::uint8_t { review, cases, profiles, team };

// How the central window frames a view's content.
struct ViewFrame {
  // Margins in points on the panel background; none keeps the toolkit's default frame.
  std::optional<ImVec2> margins;
};

// A panel at the right of the central area, beside the view's content.
struct SidePanel {
  const char* key;         // names its windows: "##{key}", "##{key}_resize", "##{key}_body";
                           // one key a view
  const char* title;       // shown at its top, beside the close button
  const char* close_hint;  // the close button's hover text
  float& width;            // points, kept within [min_width, max_width]; the grip changes it
  bool& visible;           // the close button clears it
  float min_width = 0.0f;
  float max_width = 0.0f;
};

class View {
 public:
  // The ids read as `View::review`, `View::cases`, ... too.
  using enum ViewId;

  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ViewId id() const { return id_; }
  // The tab's label.
  const char* label() const { return label_; }

  // Draws the view into the central area at `pos`, `size` (screen points), scaled by `scale`:
  // its side panel when it shows one, then the central window with the content.
  void draw(ImVec2 pos, ImVec2 size, const Fonts& fonts, float scale);

  // Whether the desktop's keyboard shortcuts work while this view shows.
  virtual bool takes_shortcuts() const { return true; }
  // The view's own keys, after the desktop's shortcuts, in a frame in which they work.
  virtual void handle_keys() {}

 protected:
  View(ViewId id, const char* label, ViewFrame frame) : id_(id), label_(label), frame_(frame) {}

  virtual void draw_content() = 0;
  // The side panel of this frame, none while it is hidden or the view has none.
  virtual std::optional<SidePanel> side_panel() { return std::nullopt; }
  virtual void draw_side_panel_content() {}

 private:
  // Returns the width it took.
  float draw_side(const SidePanel& panel, ImVec2 pos, ImVec2 size, const Fonts& fonts, float scale);

  ViewId id_;
  const char* label_;
  ViewFrame frame_;
  // The side panel's window names, made from its key when it is first drawn.
  std::string side_window_, side_grip_, side_body_;
};

// The views in tab order; each is added once, by `register_views`.
class ViewRegistry {
 public:
  void add(std::unique_ptr<View> view) { views_.push_back(std::move(view)); }
  const std::vector<std::unique_ptr<View>>& views() const { return views_; }
  // The view with `id`; every id has one once the views are registered.
  View& find(ViewId id) const;

 private:
  std::vector<std::unique_ptr<View>> views_;
};

}  // namespace tallyport::gui
