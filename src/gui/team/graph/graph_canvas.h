#pragma once

// The relationship graph's canvas: the picture of the graph model's nodes and edges, and the
// pointer's actions on it (wheel zoom about the pointer, panning the background, dragging a
// node, selecting with a click, fitting on a double click or on request). The input of a frame
// is gathered from the toolkit into `GraphPointer` and applied by `apply_graph_pointer`, a pure
// function of the model, so every rule can be checked without a window.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "gui/fonts.h"
#include "gui/frame.h"
#include "gui/team/collaboration/graph_model.h"

namespace tallyport::gui {

inline constexpr float kGraphCanvasHeight = 480.0F;
inline constexpr float kGraphCanvasMinWidth = 200.0F;
inline constexpr float kGraphHitRadius = 16.0F;
inline constexpr float kGraphCullMargin = 120.0F;
inline constexpr float kGraphMinZoom = 0.001F;
inline constexpr float kGraphMaxZoom = 4.0F;
inline constexpr float kGraphMaxFitZoom = 1.5F;
// Points of scroll one wheel step of the toolkit counts for.
inline constexpr float kGraphWheelStep = 50.0F;
inline constexpr const char* kGraphEmptyText = "No relationships match this view.";
inline constexpr std::size_t kGraphLabelChars = 42;

struct GraphRect {
  float left = 0.0F;
  float top = 0.0F;
  float right = 0.0F;
  float bottom = 0.0F;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  GraphPoint centre() const { return {(left + right) / 2.0F, (top + bottom) / 2.0F}; }
};

// What the toolkit reported of the pointer over the canvas in one frame.
struct GraphPointer {
  bool over = false;
  std::optional<GraphPoint> position;
  float scroll = 0.0F;  // vertical, in points; positive zooms in
  bool drag_started = false;
  // The press is held and the pointer has gone past the drag threshold since it began; until
  // then a press moves nothing, however far the pointer jumped to reach the place pressed.
  bool dragging = false;
  // The pointer's move of this frame, and its way from where the press began.
  GraphPoint drag_delta;
  GraphPoint press_travel;
  bool drag_ended = false;
  bool clicked = false;
  bool double_clicked = false;
};

// The nodes of one frame: which pass the filters and have a position, with their screen
// positions; ids are looked up in the model's document index.
struct GraphScene {
  bool any_visible = false;  // some node passes the filters
  std::vector<char> shown;   // visible and placed, by node index
  std::vector<GraphPoint> layout;
  std::vector<GraphPoint> screen;
};

// The visible set of `model` with screen positions in `rect`; brings the document index up to
// date.
GraphScene graph_scene(GraphModel& model, const GraphRect& rect);
// Screen positions again after the zoom or pan changed.
void place_graph_scene(GraphScene& scene, const GraphModel& model, const GraphRect& rect);

// Fits the visible placed nodes into `rect` and clears the request.
void fit_graph(GraphModel& model, const GraphScene& scene, const GraphRect& rect);

// A grid of the nodes shown in or near the canvas, in screen space, for the pointer's hit
// test: each query looks at the nine cells around the pointer only.
class GraphHitIndex {
 public:
  GraphHitIndex(const GraphScene& scene, const GraphRect& rect);
  // The node nearest to `at` within the hit radius; the earlier node on equal distances.
  std::optional<std::uint32_t> hit(const GraphScene& scene, GraphPoint at) const;

 private:
  float left_ = 0.0F;
  float top_ = 0.0F;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<std::uint32_t> starts_;  // per cell, into `nodes_`; one past the end last
  std::vector<std::uint32_t> nodes_;
};

// What applying one frame's input found: the hovered node and whether the scroll was used.
struct GraphFrameResult {
  std::optional<std::uint32_t> hovered;
  bool scroll_used = false;
};

// Applies the fit request and one frame's pointer input to the model, in the canvas's order:
// fit, wheel zoom, hit test, drag start, drag, drag end, click, double click. Nothing happens
// while no node is visible. `scene` is placed again for painting.
GraphFrameResult apply_graph_pointer(GraphModel& model, GraphScene& scene, const GraphRect& rect,
                                     const GraphPointer& pointer);

// The first `kGraphLabelChars` characters of a label, no ellipsis.
std::string graph_canvas_label(std::string_view label);

// Draws one frame of the canvas at the cursor, max(width, 200) wide and 480 high, and applies
// the frame's pointer input to the model.
// What the canvas may paint with besides the toolkit: it paints its arrows itself into one
// picture, on the executor's threads, and draws that as a texture; far out its nodes too.
struct GraphPaintServices {
  TextureLoader* textures = nullptr;
  base::Executor* executor = nullptr;
};

void draw_relationship_graph(GraphModel& model, const Fonts& fonts, float width,
                             const GraphPaintServices* paint = nullptr);

}  // namespace tallyport::gui
