#include "gui/team/graph/graph_layer.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace tallyport::gui {
namespace {

constexpr int kBandRows = 8;
// Less let through than this is an alpha of 255 all the same.
constexpr float kOpaque = 1e-4F;

// One straight piece of a stroke: from (x0, y0) along the unit direction (ux, uy) for `length`,
// with what finds a row's span without a division: the x where a row crosses the piece moves
// by `slope` a row and spans `half` either side; the x of its ends moves by `end_slope`, the
// far one `end_offset` from the near one.
struct Segment {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float ux = 0.0F;
  float uy = 0.0F;
  float length = 0.0F;
  bool level = false;    // along a row: every x is near it, or none
  bool upright = false;  // along a column: every x is between its ends, or none
  float slope = 0.0F;
  float half = 0.0F;
  float end_slope = 0.0F;
  float end_offset = 0.0F;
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
    Segment segment{p.x, p.y, (b.x - p.x) / length, (b.y - p.y) / length, length};
    segment.level = std::fabs(segment.uy) < 1e-6F;
    segment.upright = std::fabs(segment.ux) < 1e-6F;
    if (!segment.level) {
      segment.slope = segment.ux / segment.uy;
      segment.half = out.reach / std::fabs(segment.uy);
    }
    if (!segment.upright) {
      segment.end_slope = -segment.uy / segment.ux;
      segment.end_offset = length / segment.ux;
    }
    out.pieces[static_cast<std::size_t>(out.count++)] = segment;
  }
  return out;
}

// The pixel centres x of the row through `yc` within `reach` of the segment, between its ends.
bool row_span(const Segment& s, float yc, float reach, float& from, float& to) {
  const float dy = yc - s.y0;
  if (s.level) {
    if (std::fabs(dy * s.ux) > reach) return false;
    from = -1e30F;
    to = 1e30F;
  } else {
    const float centre = s.x0 + dy * s.slope;
    from = centre - s.half;
    to = centre + s.half;
  }
  if (s.upright) {
    const float along = dy * s.uy;
    return along >= 0.0F && along <= s.length && from <= to;
  }
  const float near = s.x0 + dy * s.end_slope;
  const float far = near + s.end_offset;
  from = std::max(from, std::min(near, far));
  to = std::min(to, std::max(near, far));
  return from <= to;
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
  // Across and along each piece, stepped from pixel to pixel.
  std::array<float, 2> across{};
  std::array<float, 2> along{};
  const float dx = static_cast<float>(first) + 0.5F;
  for (int i = 0; i < stroke.count; ++i) {
    const Segment& s = stroke.pieces[static_cast<std::size_t>(i)];
    const float sx = dx - s.x0;
    const float sy = yc - s.y0;
    across[static_cast<std::size_t>(i)] = sy * s.ux - sx * s.uy;
    along[static_cast<std::size_t>(i)] = sx * s.ux + sy * s.uy;
  }
  auto cover_of = [&](std::size_t i) {
    const Segment& s = stroke.pieces[i];
    const float cover = stroke.reach - std::fabs(across[i]);
    return cover > 0.0F && along[i] >= 0.0F && along[i] <= s.length ? std::min(cover, 1.0F) : 0.0F;
  };
  auto step = [&](std::size_t i) {
    across[i] -= stroke.pieces[i].uy;
    along[i] += stroke.pieces[i].ux;
  };
  if (stroke.count == 1) {
    for (int x = first; x <= last; ++x, step(0)) {
      const float cover = cover_of(0);
      if (cover > 0.0F) paint(x, cover);
    }
    return;
  }
  for (int x = first; x <= last; ++x, step(0), step(1)) {
    const float cover = std::max(cover_of(0), cover_of(1));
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
      stroke_row(stroke, y, width, [&](int x, float cover) {
        // Under a pile of strokes what is let through soon makes no difference to the byte of
        // alpha; it is ended at nothing before it sinks to the slow tiny floats.
        float& through_here = row[x];
        through_here *= 1.0F - alpha * cover;
        if (through_here < kOpaque) through_here = 0.0F;
      });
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
        const float dx = static_cast<float>(x) + 0.5F - shape.centre.x;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float cover =
            ring ? std::clamp(reach_of(shape.size) - std::fabs(d - shape.radius), 0.0F, 1.0F)
                 : std::clamp(shape.size + 0.5F - d, 0.0F, 1.0F);
        if (cover > 0.0F) over(pixel(x, y), shape.colour, cover);
      }
    }
  }
}

}  // namespace

GraphLayerCorner crop_graph_layer(GraphLayerScene& scene) {
  float left = 1e30F;
  float top = 1e30F;
  float right = -1e30F;
  float bottom = -1e30F;
  auto reach_to = [&](GraphPoint p, float reach) {
    left = std::min(left, p.x - reach);
    top = std::min(top, p.y - reach);
    right = std::max(right, p.x + reach);
    bottom = std::max(bottom, p.y + reach);
  };
  auto stroke_to = [&](const LayerStroke& stroke, float reach) {
    for (int i = 0; i < stroke.count; ++i)
      reach_to(stroke.points[static_cast<std::size_t>(i)], reach);
  };
  const float faint_reach = reach_of(scene.faint_width);
  for (const LayerStroke& stroke : scene.faint) stroke_to(stroke, faint_reach);
  for (const LayerShape& shape : scene.shapes) {
    switch (shape.kind) {
      case LayerShape::Kind::stroke:
        stroke_to(shape.stroke, reach_of(shape.size));
        break;
      case LayerShape::Kind::disc:
        reach_to(shape.centre, shape.size + 0.5F);
        break;
      case LayerShape::Kind::ring:
        reach_to(shape.centre, shape.radius + reach_of(shape.size));
        break;
    }
  }
  const float w = static_cast<float>(scene.width);
  const float h = static_cast<float>(scene.height);
  const int x0 = static_cast<int>(std::floor(std::clamp(left, 0.0F, w)));
  const int y0 = static_cast<int>(std::floor(std::clamp(top, 0.0F, h)));
  const int x1 = static_cast<int>(std::ceil(std::clamp(right, 0.0F, w)));
  const int y1 = static_cast<int>(std::ceil(std::clamp(bottom, 0.0F, h)));
  if (x1 <= x0 || y1 <= y0) {
    scene.width = 0;
    scene.height = 0;
    return {};
  }
  scene.width = x1 - x0;
  scene.height = y1 - y0;
  const GraphPoint by{static_cast<float>(x0), static_cast<float>(y0)};
  auto move = [&by](GraphPoint& p) {
    p.x -= by.x;
    p.y -= by.y;
  };
  for (LayerStroke& stroke : scene.faint) {
    for (int i = 0; i < stroke.count; ++i) move(stroke.points[static_cast<std::size_t>(i)]);
  }
  for (LayerShape& shape : scene.shapes) {
    for (int i = 0; i < shape.stroke.count; ++i)
      move(shape.stroke.points[static_cast<std::size_t>(i)]);
    move(shape.centre);
  }
  return {x0, y0};
}

void paint_graph_layer(const GraphLayerScene& layer, RgbaImage& picture,
                       std::vector<float>& scratch, base::Executor* executor) {
  const int width = std::max(0, layer.width);
  const int height = std::max(0, layer.height);
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (width == 0 || height == 0) return;
  scratch.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // On the executor's threads when given, the caller's among them.
  auto each = [executor](std::size_t count, std::size_t grain, const auto& f) {
    if (executor != nullptr) {
      base::for_each_index(*executor, count, grain, f);
    } else {
      for (std::size_t i = 0; i < count; ++i) f(i);
    }
  };
  Scene scene{layer, std::vector<Prepared>(layer.faint.size()), {}};
  // The faint strokes are made ready on the threads too: there can be 30,000.
  each(layer.faint.size(), 4096,
       [&](std::size_t k) { scene.faint[k] = prepare(layer.faint[k], layer.faint_width); });
  for (const LayerShape& shape : layer.shapes) {
    if (shape.kind == LayerShape::Kind::stroke)
      scene.strokes.push_back(prepare(shape.stroke, shape.size));
  }
  const auto bands = static_cast<std::size_t>((height + kBandRows - 1) / kBandRows);
  each(bands, 1, [&](std::size_t b) {
    const int y0 = static_cast<int>(b) * kBandRows;
    const int y1 = std::min(height, y0 + kBandRows);
    paint_band(scene,
               scratch.data() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(width),
               picture, y0, y1);
  });
}

}  // namespace tallyport::gui
