#pragma once

// The relationship canvas zoomed far out, painted on the processor into one picture: thousands
// of long faint arrows and piled-up nodes cost a software renderer far more as triangles than
// as pixels. The picture is drawn over the canvas background as one textured rectangle.
//
// The shapes are antialiased as the toolkit draws them: a line of width w covers a pixel whose
// centre lies d from it by clamp((max(w, 1) + 1) / 2 - d, 0, 1), with flat ends; a disc of
// radius r by clamp(r + 0.5 - d, 0, 1) for d from its centre; a ring of width w around radius
// r as a line bent round. Faint strokes are all of one colour, so painting them one over
// another in any order comes to the same picture: they are painted first, each with its own
// alpha. The other shapes are opaque and painted over them in their order.

#include <array>
#include <cstdint>
#include <vector>

#include "base/executor.h"
#include "gui/image.h"
#include "gui/team/collaboration/graph_model.h"

namespace tallyport::gui {

// A line (two points) or a path through three points, in pixels of the picture.
struct LayerStroke {
  std::array<GraphPoint, 3> points{};
  int count = 2;
  float alpha = 1.0F;  // of a faint stroke
};

struct LayerShape {
  enum class Kind : std::uint8_t { stroke, disc, ring };
  Kind kind = Kind::disc;
  LayerStroke stroke;   // a stroke's points
  GraphPoint centre;    // a disc's or ring's
  float size = 0.0F;    // a stroke's or ring's width, a disc's radius
  float radius = 0.0F;  // a ring's
  GraphRgb colour{};
};

struct GraphLayerScene {
  int width = 0;
  int height = 0;
  GraphRgb faint_colour{};
  float faint_width = 1.0F;
  std::vector<LayerStroke> faint;
  std::vector<LayerShape> shapes;
};

// Shrinks `scene` to the pixels its shapes may cover, moving them with it; the corner of what
// is kept, in pixels of the scene as it was. An empty scene keeps nothing.
struct GraphLayerCorner {
  int x = 0;
  int y = 0;
};
GraphLayerCorner crop_graph_layer(GraphLayerScene& scene);

// Paints `scene` into `picture` (resized to the scene, not premultiplied: each pixel's colour
// with the alpha that covers what lies beneath), rows shared among `executor`'s threads when
// given. `scratch` is working memory kept between pictures.
void paint_graph_layer(const GraphLayerScene& scene, RgbaImage& picture,
                       std::vector<float>& scratch, base::Executor* executor);

}  // namespace tallyport::gui
