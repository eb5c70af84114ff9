#include "gui/team/graph/graph_layer.h"

#include <algorithm>
#include <cmath>

namespace tallyport::gui {
namespace {

constexpr int kBandRows = 16;

// One straight piece of a stroke: from (x0, y0) along the unit direction (ux, uy) for `length`.
struct Segment {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float ux = 0.0F;
  float uy = 0.0F;
  float length = 0.0F;
};

// A stroke made ready once for every band: its pieces and the rows it may cover.
struct Prepared {
  std::array<Segment, 2> pieces{};
  int count = 0;
  float top = 0.0F;
  float bottom = 0.0F;
  float reach = 0.0F;
};

float reach_of(float width) { return (std::max(width, 1.0F) + 1.0F) / 2.0F; }

Prepared prepare(const LayerStroke& stroke, float width) {
  Prepared out;
  out.reach = reach_of(width);
  out.top = 1e30F;
  out.bottom = -1e30F;
  for (int i = 0; i < stroke.count; ++i) {
    const GraphPoint p = stroke.points[static_cast<std::size_t>(i)];
    out.top = std::min(out.top, p.y - out.reach);
    out.bottom = std::max(out.bottom, p.y + out.reach);
    if (i + 1 == stroke.count) break;
    const GraphPoint b = stroke.points[static_cast<std::size_t>(i + 1)];
    const float length = std::hypot(b.x - p.x, b.y - p.y);
    if (!(length > 1e-6F)) continue;
    out.pieces[static_cast<std::size_t>(out.count++)] =
        Segment{p.x, p.y, (b.x - p.x) / length, (b.y - p.y) / length, length};
  }
  return out;
}

// Narrows [from, to] to the x where lo <= c0 + c1 * x <= hi; false when none is left.
bool narrow(float c0, float c1, float lo, float hi, float& from, float& to) {
  if (std::fabs(c1) < 1e-9F) return c0 >= lo && c0 <= hi;
  float a = (lo - c0) / c1;
  float b = (hi - c0) / c1;
  if (a > b) std::swap(a, b);
  from = std::max(from, a);
  to = std::min(to, b);
  return from <= to;
}

// The pixel centres x of the row through `yc` within `reach` of the segment, between its ends.
bool row_span(const Segment& s, float yc, float reach, float& from, float& to) {
  from = -1e30F;
  to = 1e30F;
  const float dy = yc - s.y0;
  // Across the segment: dy * ux - (x - x0) * uy; along it: (x - x0) * ux + dy * uy.
  return narrow(dy * s.ux + s.x0 * s.uy, -s.uy, -reach, reach, from, to) &&
         narrow(dy * s.uy - s.x0 * s.ux, s.ux, 0.0F, s.length, from, to);
}

float line_cover(const Segment& s, float xc, float yc, float reach) {
  const float dx = xc - s.x0;
  const float dy = yc - s.y0;
  const float along = dx * s.ux + dy * s.uy;
  if (along < 0.0F || along > s.length) return 0.0F;
  const float across = std::fabs(dy * s.ux - dx * s.uy);
  return std::clamp(reach - across, 0.0F, 1.0F);
}

// Calls `paint(x, coverage)` for every pixel of row `y` (of a picture `width` wide) that the
// stroke covers. Where a path's two pieces meet, the greater cover counts, not their sum.
template <typename Paint>
void stroke_row(const Prepared& stroke, int y, int width, Paint&& paint) {
  const float yc = static_cast<float>(y) + 0.5F;
  float from = 1e30F;
  float to = -1e30F;
  for (int i = 0; i < stroke.count; ++i) {
    float a = 0.0F;
    float b = 0.0F;
    if (row_span(stroke.pieces[static_cast<std::size_t>(i)], yc, stroke.reach, a, b)) {
      from = std::min(from, a);
      to = std::max(to, b);
    }
  }
  if (from > to) return;
  const float w = static_cast<float>(width);
  const int first = std::max(0, static_cast<int>(std::ceil(std::clamp(from, -1.0F, w) - 0.5F)));
  const int last =
      std::min(width - 1, static_cast<int>(std::floor(std::clamp(to, -1.0F, w + 1.0F) - 0.5F)));
  if (stroke.count == 1) {
    // Across and along the piece, stepped from pixel to pixel.
    const Segment& s = stroke.pieces[0];
    const float dx = static_cast<float>(first) + 0.5F - s.x0;
    const float dy = yc - s.y0;
    float across = dy * s.ux - dx * s.uy;
    float along = dx * s.ux + dy * s.uy;
    for (int x = first; x <= last; ++x, across -= s.uy, along += s.ux) {
      const float cover = stroke.reach - std::fabs(across);
      if (cover > 0.0F && along >= 0.0F && along <= s.length) paint(x, std::min(cover, 1.0F));
    }
    return;
  }
  for (int x = first; x <= last; ++x) {
    const float xc = static_cast<float>(x) + 0.5F;
    const float cover = std::max(line_cover(stroke.pieces[0], xc, yc, stroke.reach),
                                 line_cover(stroke.pieces[1], xc, yc, stroke.reach));
    if (cover > 0.0F) paint(x, cover);
  }
}

std::uint8_t byte_of(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0F, 1.0F) * 255.0F + 0.5F);
}

// An opaque colour over a pixel that is not premultiplied, by `cover`.
void over(std::uint8_t* px, const GraphRgb& colour, float cover) {
  const float alpha = px[3] / 255.0F;
  const float keep = (1.0F - cover) * alpha;
  const float out = cover + keep;
  for (int c = 0; c < 3; ++c) {
    px[c] = byte_of((colour[static_cast<std::size_t>(c)] / 255.0F * cover + px[c] / 255.0F * keep) /
                    out);
  }
  px[3] = byte_of(out);
}

struct Scene {
  const GraphLayerScene& layer;
  std::vector<Prepared> faint;
  std::vector<Prepared> strokes;  // by shape, for the shapes that are strokes
};

void paint_band(const Scene& scene, float* through, RgbaImage& picture, int y0, int y1) {
  const int width = scene.layer.width;
  const auto row_of = [&](int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  };
  std::fill(through, through + row_of(y1 - y0), 1.0F);
  // Where the rows a shape spans meet the band's.
  auto rows_of = [&](float top, float bottom, int& first, int& last) {
    const float lo = static_cast<float>(y0);
    const float hi = static_cast<float>(y1);
    if (!(bottom >= lo && top <= hi)) return false;
    first = std::max(y0, static_cast<int>(std::floor(std::max(top, lo))));
    last = std::min(y1 - 1, static_cast<int>(std::ceil(std::min(bottom, hi))));
    return first <= last;
  };

  // What the faint strokes let through of what lies beneath, multiplied.
  for (std::size_t k = 0; k < scene.faint.size(); ++k) {
    const Prepared& stroke = scene.faint[k];
    int first = 0;
    int last = 0;
    if (stroke.count == 0 || !rows_of(stroke.top, stroke.bottom, first, last)) continue;
    const float alpha = scene.layer.faint[k].alpha;
    for (int y = first; y <= last; ++y) {
      float* row = through + row_of(y - y0);
      stroke_row(stroke, y, width, [&](int x, float cover) { row[x] *= 1.0F - alpha * cover; });
    }
  }
  const GraphRgb& faint = scene.layer.faint_colour;
  for (int y = y0; y < y1; ++y) {
    const float* in = through + row_of(y - y0);
    std::uint8_t* out = picture.pixels.data() + row_of(y) * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      const std::uint8_t alpha = byte_of(1.0F - in[x]);
      out[0] = alpha == 0 ? 0 : faint[0];
      out[1] = alpha == 0 ? 0 : faint[1];
      out[2] = alpha == 0 ? 0 : faint[2];
      out[3] = alpha;
    }
  }

  // The opaque shapes over them, in turn.
  auto pixel = [&](int x, int y) {
    return picture.pixels.data() + (row_of(y) + static_cast<std::size_t>(x)) * 4;
  };
  std::size_t next_stroke = 0;
  for (const LayerShape& shape : scene.layer.shapes) {
    if (shape.kind == LayerShape::Kind::stroke) {
      const Prepared& stroke = scene.strokes[next_stroke++];
      int first = 0;
      int last = 0;
      if (stroke.count == 0 || !rows_of(stroke.top, stroke.bottom, first, last)) continue;
      for (int y = first; y <= last; ++y) {
        stroke_row(stroke, y, width,
                   [&](int x, float cover) { over(pixel(x, y), shape.colour, cover); });
      }
      continue;
    }
    const bool ring = shape.kind == LayerShape::Kind::ring;
    const float reach = ring ? shape.radius + reach_of(shape.size) : shape.size + 0.5F;
    int first = 0;
    int last = 0;
    if (!rows_of(shape.centre.y - reach, shape.centre.y + reach, first, last)) continue;
    const float w = static_cast<float>(width);
    if (!(shape.centre.x + reach >= 0.0F && shape.centre.x - reach <= w)) continue;
    const int left =
        std::max(0, static_cast<int>(std::floor(std::max(shape.centre.x - reach, 0.0F))));
    const int right =
        std::min(width - 1, static_cast<int>(std::ceil(std::min(shape.centre.x + reach, w))));
    for (int y = first; y <= last; ++y) {
      const float dy = static_cast<float>(y) + 0.5F - shape.centre.y;
      for (int x = left; x <= right; ++x) {
        const float d = std::sqrt((static_cast<float>(x) + 0.5F - shape.centre.x) *
                                      (static_cast<float>(x) + 0.5F - shape.centre.x) +
                                  dy * dy);
        const float cover =
            ring ? std::clamp(reach_of(shape.size) - std::fabs(d - shape.radius), 0.0F, 1.0F)
                 : std::clamp(shape.size + 0.5F - d, 0.0F, 1.0F);
        if (cover > 0.0F) over(pixel(x, y), shape.colour, cover);
      }
    }
  }
}

}  // namespace

void paint_graph_layer(const GraphLayerScene& layer, RgbaImage& picture,
                       std::vector<float>& scratch, base::Executor* executor) {
  const int width = std::max(0, layer.width);
  const int height = std::max(0, layer.height);
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (width == 0 || height == 0) return;
  scratch.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  Scene scene{layer, {}, {}};
  scene.faint.reserve(layer.faint.size());
  for (const LayerStroke& stroke : layer.faint)
    scene.faint.push_back(prepare(stroke, layer.faint_width));
  for (const LayerShape& shape : layer.shapes) {
    if (shape.kind == LayerShape::Kind::stroke)
      scene.strokes.push_back(prepare(shape.stroke, shape.size));
  }
  const int bands = (height + kBandRows - 1) / kBandRows;
  auto band = [&](int b) {
    const int y0 = b * kBandRows;
    const int y1 = std::min(height, y0 + kBandRows);
    paint_band(scene,
               scratch.data() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(width),
               picture, y0, y1);
  };
  if (executor == nullptr || bands == 1) {
    for (int b = 0; b < bands; ++b) band(b);
    return;
  }
  base::TaskGroup group(*executor);
  for (int b = 1; b < bands; ++b) group.run([&band, b] { band(b); });
  band(0);
  group.wait();
}

}  // namespace tallyport::gui
