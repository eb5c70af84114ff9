#include "gui/team/graph/graph_canvas.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "gui/team/graph/graph_layer.h"
#include "gui/theme.h"

namespace tallyport::gui {

struct GraphCanvasLayer {
  ImTextureID texture = nullptr;
  RgbaImage picture;
  std::vector<float> scratch;
};

using model::graph::Edge;
using model::graph::Node;

namespace {

constexpr float kCellSize = 2.0F * kGraphHitRadius;
constexpr float kFitMarginX = 130.0F;
constexpr float kFitMarginY = 85.0F;
constexpr float kFitMinWidth = 180.0F;
constexpr float kFitMinHeight = 120.0F;
constexpr float kZoomRate = 0.003F;
constexpr float kNodeRadius = 6.5F;
constexpr float kSelectedRadius = 9.0F;
constexpr float kOutlineRadius = 12.0F;
constexpr float kOutlineWidth = 2.0F;
constexpr float kArrowStart = 8.0F;
constexpr float kArrowShort = 17.0F;
constexpr float kBarbAngle = 36.0F * 3.14159265358979F / 180.0F;
constexpr float kEdgeLabelZoom = 0.55F;
constexpr float kLabelZoom = 0.25F;

constexpr ImU32 kBackground = colour::rgb(23, 24, 27);
constexpr ImU32 kHighlightText = colour::rgb(220, 222, 226);
constexpr ImU32 kEdge = IM_COL32(145, 151, 164, 65);
constexpr ImU32 kEdgeSelected = colour::rgb(126, 166, 216);
constexpr float kFaintWidth = 0.7F;
constexpr float kFaintAlpha = static_cast<float>((kEdge >> IM_COL32_A_SHIFT) & 0xFFU) / 255.0F;
constexpr float kSelectedWidth = 1.7F;

GraphPoint to_screen(GraphPoint layout, const GraphModel& model, GraphPoint centre) {
  return {layout.x * model.zoom + centre.x + model.pan.x,
          layout.y * model.zoom + centre.y + model.pan.y};
}

ImVec2 im(GraphPoint p) { return ImVec2(p.x, p.y); }

ImU32 kind_colour(std::string_view kind) {
  const GraphRgb c = graph_node_color(kind);
  return IM_COL32(c[0], c[1], c[2], 255);
}

float label_size(float zoom) { return std::clamp(11.0F * std::sqrt(zoom), 9.0F, 14.0F); }

}  // namespace

GraphScene graph_scene(GraphModel& model, const GraphRect& rect) {
  GraphScene scene;
  const GraphDocumentIndex& index = graph_document_index(model);
  const auto& nodes = model.document.nodes;
  const std::size_t n = nodes.size();
  scene.shown.assign(n, 0);
  scene.layout.assign(n, GraphPoint{});
  scene.screen.assign(n, GraphPoint{});
  // The index and the positions are both in id order, so the positions are found in one pass;
  // a node that repeats an id stands where the first node of that id stands.
  std::vector<char> placed(n, 0);
  auto position = model.positions.begin();
  for (const std::uint32_t i : index.by_id) {
    const std::string& id = nodes[i].id;
    while (position != model.positions.end() && position->first < id) ++position;
    if (position == model.positions.end() || position->first != id) continue;
    placed[i] = 1;
    scene.layout[i] = position->second;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const bool visible = graph_node_visible(model, nodes[i]);
    scene.any_visible = scene.any_visible || visible;
    const std::uint32_t first = index.first[i];
    scene.layout[i] = scene.layout[first];
    scene.shown[i] = visible && placed[first] != 0 ? 1 : 0;
  }
  place_graph_scene(scene, model, rect);
  return scene;
}

void place_graph_scene(GraphScene& scene, const GraphModel& model, const GraphRect& rect) {
  const GraphPoint centre = rect.centre();
  for (std::size_t i = 0; i < scene.layout.size(); ++i) {
    scene.screen[i] = to_screen(scene.layout[i], model, centre);
  }
}

void fit_graph(GraphModel& model, const GraphScene& scene, const GraphRect& rect) {
  model.fit_requested = false;
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (std::size_t i = 0; i < scene.shown.size(); ++i) {
    if (scene.shown[i] == 0) continue;
    min_x = std::min(min_x, scene.layout[i].x);
    max_x = std::max(max_x, scene.layout[i].x);
    min_y = std::min(min_y, scene.layout[i].y);
    max_y = std::max(max_y, scene.layout[i].y);
  }
  if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) ||
      !std::isfinite(max_y)) {
    return;
  }
  const float sx = (rect.width() - kFitMarginX) / std::max(max_x - min_x, kFitMinWidth);
  const float sy = (rect.height() - kFitMarginY) / std::max(max_y - min_y, kFitMinHeight);
  model.zoom = std::clamp(std::min(sx, sy), kGraphMinZoom, kGraphMaxFitZoom);
  model.pan = {-model.zoom * (min_x + max_x) / 2.0F, -model.zoom * (min_y + max_y) / 2.0F};
}

GraphHitIndex::GraphHitIndex(const GraphScene& scene, const GraphRect& rect)
    : left_(rect.left - kGraphHitRadius), top_(rect.top - kGraphHitRadius) {
  columns_ =
      std::max(1, static_cast<int>(std::ceil((rect.width() + 2.0F * kGraphHitRadius) / kCellSize)));
  rows_ = std::max(
      1, static_cast<int>(std::ceil((rect.height() + 2.0F * kGraphHitRadius) / kCellSize)));
  const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  std::vector<int> cell_of(scene.shown.size(), -1);
  starts_.assign(cells + 1, 0);
  for (std::size_t i = 0; i < scene.shown.size(); ++i) {
    if (scene.shown[i] == 0) continue;
    const float cx = std::floor((scene.screen[i].x - left_) / kCellSize);
    const float cy = std::floor((scene.screen[i].y - top_) / kCellSize);
    if (!(cx >= 0.0F && cy >= 0.0F && cx < static_cast<float>(columns_) &&
          cy < static_cast<float>(rows_))) {
      continue;
    }
    cell_of[i] = static_cast<int>(cy) * columns_ + static_cast<int>(cx);
    ++starts_[static_cast<std::size_t>(cell_of[i]) + 1];
  }
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  nodes_.resize(starts_.back());
  std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
  // In node order, so that each cell lists its nodes in document order.
  for (std::size_t i = 0; i < cell_of.size(); ++i) {
    if (cell_of[i] < 0) continue;
    nodes_[fill[static_cast<std::size_t>(cell_of[i])]++] = static_cast<std::uint32_t>(i);
  }
}

std::optional<std::uint32_t> GraphHitIndex::hit(const GraphScene& scene, GraphPoint at) const {
  const int cx = static_cast<int>(std::floor((at.x - left_) / kCellSize));
  const int cy = static_cast<int>(std::floor((at.y - top_) / kCellSize));
  std::optional<std::uint32_t> best;
  float best_distance = kGraphHitRadius;
  for (int y = std::max(0, cy - 1); y <= std::min(rows_ - 1, cy + 1); ++y) {
    for (int x = std::max(0, cx - 1); x <= std::min(columns_ - 1, cx + 1); ++x) {
      const auto cell = static_cast<std::size_t>(y * columns_ + x);
      for (std::uint32_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
        const std::uint32_t i = nodes_[k];
        const float distance = std::hypot(scene.screen[i].x - at.x, scene.screen[i].y - at.y);
        if (distance >= kGraphHitRadius) continue;
        if (!best || distance < best_distance || (distance == best_distance && i < *best)) {
          best = i;
          best_distance = distance;
        }
      }
    }
  }
  return best;
}

GraphFrameResult apply_graph_pointer(GraphModel& model, GraphScene& scene, const GraphRect& rect,
                                     const GraphPointer& pointer) {
  GraphFrameResult result;
  if (!scene.any_visible) return result;
  if (model.fit_requested) {
    fit_graph(model, scene, rect);
    place_graph_scene(scene, model, rect);
  }
  if (pointer.over) {
    if (pointer.scroll != 0.0F) {
      const float old_zoom = model.zoom;
      const float new_zoom =
          std::clamp(old_zoom * std::exp(kZoomRate * pointer.scroll), kGraphMinZoom, kGraphMaxZoom);
      if (pointer.position) {
        const GraphPoint c = rect.centre();
        const GraphPoint p{pointer.position->x - c.x, pointer.position->y - c.y};
        const float ratio = new_zoom / old_zoom;
        model.pan = {p.x - ratio * (p.x - model.pan.x), p.y - ratio * (p.y - model.pan.y)};
      }
      model.zoom = new_zoom;
      result.scroll_used = true;
      place_graph_scene(scene, model, rect);
    }
    if (pointer.position) {
      result.hovered = GraphHitIndex(scene, rect).hit(scene, *pointer.position);
    }
  }
  const auto& nodes = model.document.nodes;
  if (pointer.drag_started) {
    model.dragging_node.reset();
    model.drag_moving = false;
    if (result.hovered) model.dragging_node = nodes[*result.hovered].id;
  }
  if (pointer.dragging) {
    // The first move past the threshold brings what is dragged the whole way from the press.
    const GraphPoint delta = model.drag_moving ? pointer.drag_delta : pointer.press_travel;
    model.drag_moving = true;
    if (!model.dragging_node) {
      model.pan.x += delta.x;
      model.pan.y += delta.y;
    } else if (auto it = model.positions.find(*model.dragging_node); it != model.positions.end()) {
      it->second.x += delta.x / model.zoom;
      it->second.y += delta.y / model.zoom;
      // Every node of that id stands where its position is.
      if (const auto first = graph_node_index(model.document, model.index, it->first)) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          if (model.index.first[i] == *first) scene.layout[i] = it->second;
        }
      }
    }
  }
  if (pointer.drag_ended) {
    model.dragging_node.reset();
    model.drag_moving = false;
  }
  if (pointer.clicked && result.hovered) model.selected_node = nodes[*result.hovered].id;
  if (pointer.double_clicked) model.fit_requested = true;
  place_graph_scene(scene, model, rect);
  return result;
}

std::string graph_canvas_label(std::string_view label) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < label.size() && chars < kGraphLabelChars; ++chars) {
    (void)base::utf8_next(label, pos);
  }
  return base::utf8_lossy(label.substr(0, pos));
}

namespace {

// The toolkit's view of the pointer over the canvas item just submitted.
GraphPointer read_pointer(bool pressed) {
  const ImGuiIO& io = ImGui::GetIO();
  GraphPointer pointer;
  pointer.over = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  if (ImGui::IsMousePosValid(&io.MousePos))
    pointer.position = GraphPoint{io.MousePos.x, io.MousePos.y};
  pointer.scroll = io.MouseWheel * kGraphWheelStep;
  // The toolkit measures the way from the press, not the jump that may have brought the
  // pointer there in the frame of the press.
  const float threshold = io.MouseDragThreshold;
  const bool past_threshold = io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  pointer.drag_started = ImGui::IsItemActivated();
  pointer.dragging = ImGui::IsItemActive() && past_threshold &&
                     (io.MouseDelta.x != 0.0F || io.MouseDelta.y != 0.0F);
  pointer.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
  pointer.press_travel = {io.MousePos.x - io.MouseClickedPos[0].x,
                          io.MousePos.y - io.MouseClickedPos[0].y};
  pointer.drag_ended = ImGui::IsItemDeactivated();
  // A press released where it began is a click; one that moved the pointer was a drag.
  pointer.clicked = pressed && !past_threshold;
  pointer.double_clicked = pointer.over && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  return pointer;
}

// The part of the segment a..b inside `clip` (Liang-Barsky), none when it misses. Lines far
// longer than the canvas cost the rasteriser dearly even where they are clipped away.
std::optional<std::pair<ImVec2, ImVec2>> clipped(ImVec2 a, ImVec2 b, const ImVec4& clip) {
  float t0 = 0.0F;
  float t1 = 1.0F;
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float p[] = {-dx, dx, -dy, dy};
  const float q[] = {a.x - clip.x, clip.z - a.x, a.y - clip.y, clip.w - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0F) {
      if (q[i] < 0.0F) return std::nullopt;
      continue;
    }
    const float r = q[i] / p[i];
    if (p[i] < 0.0F) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
    if (t0 > t1) return std::nullopt;
  }
  return std::pair(ImVec2(a.x + t0 * dx, a.y + t0 * dy), ImVec2(a.x + t1 * dx, a.y + t1 * dy));
}

// One stroke of an arrow as the canvas paints it: a line (two points), or both barbs as one
// path through the tip (three points).
struct Stroke {
  std::array<ImVec2, 3> points;
  int count = 2;
};

// The strokes of the arrow from s to t, clipped to `clip`.
template <typename Emit>
void arrow_strokes(GraphPoint s, GraphPoint t, const ImVec4& clip, Emit&& emit) {
  const float dx = t.x - s.x;
  const float dy = t.y - s.y;
  const float length = std::hypot(dx, dy);
  if (length == 0.0F) return;
  const float ux = dx / length;
  const float uy = dy / length;
  const ImVec2 o(s.x + kArrowStart * ux, s.y + kArrowStart * uy);
  const float vx = dx - kArrowShort * ux;
  const float vy = dy - kArrowShort * uy;
  const ImVec2 tip(o.x + vx, o.y + vy);
  auto line = [&](ImVec2 a, ImVec2 b) {
    if (auto part = clipped(a, b, clip)) emit(Stroke{{part->first, part->second, ImVec2()}, 2});
  };
  line(o, tip);
  const float v_length = std::hypot(vx, vy);
  if (v_length == 0.0F) return;
  const float barb = v_length / 4.0F;
  const float bx = -vx / v_length;
  const float by = -vy / v_length;
  const float c = std::cos(kBarbAngle);
  const float sn = std::sin(kBarbAngle);
  const ImVec2 left(tip.x + barb * (bx * c - by * sn), tip.y + barb * (bx * sn + by * c));
  const ImVec2 right(tip.x + barb * (bx * c + by * sn), tip.y + barb * (-bx * sn + by * c));
  auto inside = [&clip](ImVec2 p) {
    return p.x >= clip.x && p.x <= clip.z && p.y >= clip.y && p.y <= clip.w;
  };
  if (inside(left) && inside(tip) && inside(right)) {
    // Both barbs as one path: one call instead of two for the common short arrow.
    emit(Stroke{{left, tip, right}, 3});
    return;
  }
  line(tip, left);
  line(tip, right);
}

void paint_stroke(ImDrawList& list, const Stroke& stroke, ImU32 colour, float width) {
  if (stroke.count == 2) {
    list.AddLine(stroke.points[0], stroke.points[1], colour, width);
  } else {
    list.AddPolyline(stroke.points.data(), stroke.count, colour, 0, width);
  }
}

// An open-addressed table of entry numbers (0 marks a free slot), sized for `entries`.
std::vector<std::uint32_t> hash_slots(std::size_t entries) {
  return std::vector<std::uint32_t>(std::bit_ceil(2 * entries + 2), 0);
}

// The entry `equal` recognises in `slots` under `hash`, or `next` after adding it there.
template <typename Equal>
std::uint32_t find_or_add(std::vector<std::uint32_t>& slots, std::uint64_t hash, std::uint32_t next,
                          Equal&& equal) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (slots[at] == 0) {
      slots[at] = next + 1;
      return next;
    }
    if (equal(slots[at] - 1)) return slots[at] - 1;
  }
}

std::uint64_t mix(std::uint64_t hash, std::int64_t value) {
  hash = (hash ^ static_cast<std::uint64_t>(value)) * 0x9E3779B97F4A7C15ULL;
  return hash ^ (hash >> 29);
}

// A coordinate to an eighth of a point, for telling strokes that cover the same pixels.
std::int32_t eighths(float v) { return static_cast<std::int32_t>(std::lround(v * 8.0F)); }

// The colour of `copies` faint strokes painted over one another: the edge alpha compounded.
ImU32 faint_colour(std::uint32_t copies) {
  static const std::array<ImU32, 64> table = [] {
    std::array<ImU32, 64> colours{};
    const double alpha = static_cast<double>((kEdge >> IM_COL32_A_SHIFT) & 0xFFU) / 255.0;
    for (std::size_t k = 0; k < colours.size(); ++k) {
      const double compound = 1.0 - std::pow(1.0 - alpha, static_cast<double>(k));
      const auto a = static_cast<ImU32>(std::lround(255.0 * compound));
      colours[k] = (kEdge & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
    }
    return colours;
  }();
  return table[std::min<std::size_t>(copies, table.size() - 1)];
}

bool segment_may_show(GraphPoint s, GraphPoint t, const ImVec4& clip) {
  return std::max(s.x, t.x) >= clip.x && std::min(s.x, t.x) <= clip.z &&
         std::max(s.y, t.y) >= clip.y && std::min(s.y, t.y) <= clip.w;
}

// Where the canvas paints far out: the picture's scene, and how screen points map to its
// pixels.
struct LayerSink {
  GraphLayerScene scene;
  float scale = 1.0F;
  float left = 0.0F;  // the picture's corner, in pixels of the frame
  float top = 0.0F;
  GraphPoint pixel(ImVec2 p) const { return {p.x * scale - left, p.y * scale - top}; }
  LayerStroke stroke(const Stroke& s, float alpha) const {
    LayerStroke out;
    out.count = s.count;
    out.alpha = alpha;
    for (int i = 0; i < s.count; ++i) {
      out.points[static_cast<std::size_t>(i)] = pixel(s.points[static_cast<std::size_t>(i)]);
    }
    return out;
  }
};

GraphRgb rgb_of(ImU32 colour) {
  return {static_cast<unsigned char>((colour >> IM_COL32_R_SHIFT) & 0xFFU),
          static_cast<unsigned char>((colour >> IM_COL32_G_SHIFT) & 0xFFU),
          static_cast<unsigned char>((colour >> IM_COL32_B_SHIFT) & 0xFFU)};
}

// A label of the canvas, painted after the picture when its arrow or node went into it.
struct CanvasLabel {
  ImFont* font = nullptr;
  float size = 0.0F;
  ImVec2 at;
  ImU32 colour = 0;
  std::string text;
};

void paint_label(ImDrawList& list, const CanvasLabel& label) {
  list.AddText(label.font, label.size, label.at, label.colour, label.text.data(),
               label.text.data() + label.text.size());
}

std::vector<CanvasLabel> paint_edges(ImDrawList& list, const GraphModel& model,
                                     const GraphScene& scene, const Fonts& fonts,
                                     LayerSink* layer) {
  std::vector<CanvasLabel> labels;
  // A little beyond the canvas, so that clipped ends keep their antialiased edge out of sight.
  ImVec4 clip = list._ClipRectStack.back();
  clip = ImVec4(clip.x - 2.0F, clip.y - 2.0F, clip.z + 2.0F, clip.w + 2.0F);
  const auto& edges = model.document.edges;
  const auto& ends = model.index.edge_ends;
  // The faint strokes, each painted once however many edges share its pixels (edges of one
  // column pile up on one line; clipped to the canvas they end at the same points), with the
  // alpha that many strokes over one another come to. Highlighted edges keep their place.
  struct Faint {
    Stroke stroke;
    std::array<std::int32_t, 6> key{};
    std::uint32_t copies = 0;
  };
  std::vector<Faint> faint;
  std::vector<std::uint32_t> slots;
  // Far out, in the picture, faint strokes over one another come to the same in any order and
  // however many share their pixels, and hardly any share them all: each goes in as it comes.
  // Nearer, the arrows clipped to the canvas pile up at its edges and are painted once.
  const bool as_they_come = layer != nullptr && model.zoom < kLabelZoom;
  if (as_they_come) {
    layer->scene.faint.reserve(2 * edges.size());
  } else {
    faint.reserve(3 * edges.size());
    slots = hash_slots(3 * edges.size());
  }
  std::vector<std::pair<std::size_t, std::size_t>> highlighted;  // (faint strokes before, edge)
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const Edge& edge = edges[e];
    const auto [s, t] = ends[e];
    if (s == GraphDocumentIndex::kNone || t == GraphDocumentIndex::kNone) continue;
    if (scene.shown[s] == 0 || scene.shown[t] == 0) continue;
    if (!segment_may_show(scene.screen[s], scene.screen[t], clip)) continue;
    if (!model.selected_node.empty() &&
        (edge.source == model.selected_node || edge.target == model.selected_node)) {
      highlighted.emplace_back(faint.size(), e);
      continue;
    }
    if (as_they_come) {
      arrow_strokes(scene.screen[s], scene.screen[t], clip, [&](const Stroke& stroke) {
        layer->scene.faint.push_back(layer->stroke(stroke, kFaintAlpha));
      });
      continue;
    }
    arrow_strokes(scene.screen[s], scene.screen[t], clip, [&](const Stroke& stroke) {
      Faint entry{stroke, {}, 1};
      std::uint64_t hash = static_cast<std::uint64_t>(stroke.count);
      for (int p = 0; p < stroke.count; ++p) {
        entry.key[static_cast<std::size_t>(2 * p)] = eighths(stroke.points[p].x);
        entry.key[static_cast<std::size_t>(2 * p + 1)] = eighths(stroke.points[p].y);
      }
      for (const std::int32_t v : entry.key) hash = mix(hash, v);
      const auto next = static_cast<std::uint32_t>(faint.size());
      const std::uint32_t found = find_or_add(slots, hash, next, [&](std::uint32_t k) {
        return faint[k].stroke.count == stroke.count && faint[k].key == entry.key;
      });
      if (found == next) {
        faint.push_back(entry);
      } else {
        ++faint[found].copies;
      }
    });
  }
  std::size_t painted = 0;
  auto paint_faint_until = [&](std::size_t end) {
    for (; painted < end; ++painted) {
      const ImU32 colour = faint_colour(faint[painted].copies);
      if (layer != nullptr) {
        const auto alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFFU) / 255.0F;
        layer->scene.faint.push_back(layer->stroke(faint[painted].stroke, alpha));
      } else {
        paint_stroke(list, faint[painted].stroke, colour, kFaintWidth);
      }
    }
  };
  for (const auto& [before, e] : highlighted) {
    paint_faint_until(before);
    const Edge& edge = edges[e];
    const GraphPoint a = scene.screen[ends[e].source];
    const GraphPoint b = scene.screen[ends[e].target];
    arrow_strokes(a, b, clip, [&](const Stroke& stroke) {
      if (layer != nullptr) {
        LayerShape shape;
        shape.kind = LayerShape::Kind::stroke;
        shape.stroke = layer->stroke(stroke, 1.0F);
        shape.size = kSelectedWidth * layer->scale;
        shape.colour = rgb_of(kEdgeSelected);
        layer->scene.shapes.push_back(shape);
      } else {
        paint_stroke(list, stroke, kEdgeSelected, kSelectedWidth);
      }
    });
    if (model.zoom > kEdgeLabelZoom) {
      const ImVec2 size =
          fonts.body->CalcTextSizeA(10.0F, std::numeric_limits<float>::max(), 0.0F,
                                    edge.label.data(), edge.label.data() + edge.label.size());
      CanvasLabel label{fonts.body, 10.0F,
                        ImVec2((a.x + b.x) / 2.0F - size.x / 2.0F, (a.y + b.y) / 2.0F - size.y),
                        kHighlightText, edge.label};
      if (layer != nullptr) {
        labels.push_back(std::move(label));
      } else {
        paint_label(list, label);
      }
    }
  }
  paint_faint_until(faint.size());
  return labels;
}

std::vector<CanvasLabel> paint_nodes(ImDrawList& list, const GraphModel& model,
                                     const GraphScene& scene, const GraphRect& rect,
                                     const Fonts& fonts, std::optional<std::uint32_t> hovered,
                                     LayerSink* layer) {
  std::vector<CanvasLabel> labels;
  const auto& nodes = model.document.nodes;
  const float size = label_size(model.zoom);
  std::vector<std::uint32_t> drawn;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (scene.shown[i] == 0) continue;
    const GraphPoint p = scene.screen[i];
    if (p.x < rect.left - kGraphCullMargin || p.x > rect.right + kGraphCullMargin ||
        p.y < rect.top - kGraphCullMargin || p.y > rect.bottom + kGraphCullMargin) {
      continue;
    }
    drawn.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<ImU32> colours(drawn.size());
  for (std::size_t k = 0; k < drawn.size(); ++k) colours[k] = kind_colour(nodes[drawn[k]].kind);
  // Zoomed far out, nodes of a column pile up within a fraction of a point of one another. A
  // plain node with a later one of its colour in the same quarter point is covered by it but
  // for a sliver narrower than that, so it is left out.
  std::vector<char> covered(drawn.size(), 0);
  if (model.zoom < kLabelZoom) {
    std::vector<std::uint32_t> slots = hash_slots(drawn.size());
    std::vector<std::array<std::int32_t, 3>> keys;
    keys.reserve(drawn.size());
    for (std::size_t k = drawn.size(); k-- > 0;) {
      const std::uint32_t i = drawn[k];
      const bool plain = nodes[i].id != model.selected_node && !(hovered && *hovered == i);
      if (!plain) continue;
      const GraphPoint p = scene.screen[i];
      const std::array<std::int32_t, 3> key{static_cast<std::int32_t>(std::lround(p.x * 4.0F)),
                                            static_cast<std::int32_t>(std::lround(p.y * 4.0F)),
                                            static_cast<std::int32_t>(colours[k])};
      std::uint64_t hash = 0;
      for (const std::int32_t v : key) hash = mix(hash, v);
      const auto next = static_cast<std::uint32_t>(keys.size());
      if (find_or_add(slots, hash, next, [&](std::uint32_t j) { return keys[j] == key; }) == next) {
        keys.push_back(key);
      } else {
        covered[k] = 1;
      }
    }
  }
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (covered[k] != 0) continue;
    const std::uint32_t i = drawn[k];
    const GraphPoint p = scene.screen[i];
    const Node& node = nodes[i];
    const bool selected = !model.selected_node.empty() && node.id == model.selected_node;
    if (layer != nullptr) {
      LayerShape disc;
      disc.centre = layer->pixel(im(p));
      disc.size = (selected ? kSelectedRadius : kNodeRadius) * layer->scale;
      disc.colour = rgb_of(colours[k]);
      layer->scene.shapes.push_back(disc);
      if (selected) {
        LayerShape ring = disc;
        ring.kind = LayerShape::Kind::ring;
        ring.radius = kOutlineRadius * layer->scale;
        ring.size = kOutlineWidth * layer->scale;
        ring.colour = rgb_of(kHighlightText);
        layer->scene.shapes.push_back(ring);
      }
    } else {
      list.AddCircleFilled(im(p), selected ? kSelectedRadius : kNodeRadius, colours[k]);
      if (selected) list.AddCircle(im(p), kOutlineRadius, kHighlightText, 0, kOutlineWidth);
    }
    if (selected || model.zoom >= kLabelZoom || (hovered && *hovered == i)) {
      CanvasLabel label{fonts.mono, size, ImVec2(p.x + 11.0F, p.y - 2.0F - size / 2.0F),
                        selected ? kHighlightText : colour::kSecondary,
                        graph_canvas_label(node.label)};
      if (layer != nullptr) {
        labels.push_back(std::move(label));
      } else {
        paint_label(list, label);
      }
    }
  }
  return labels;
}

}  // namespace

void draw_relationship_graph(GraphModel& model, const Fonts& fonts, float width,
                             const GraphPaintServices* paint) {
  const ImVec2 size(std::max(width, kGraphCanvasMinWidth), kGraphCanvasHeight);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton("##graph_canvas", size);
  const ImGuiID canvas = ImGui::GetItemID();
  // The wheel over the canvas zooms; the scroll areas around it keep still.
  ImGui::SetItemUsingMouseWheel();
  {
    ImGuiContext& g = *GImGui;
    IMGUI_TEST_ENGINE_ITEM_INFO(canvas, "##graph_canvas", 0);
  }
  // The keyboard's focus frame around it, over what it paints, as a button wears it.
  const auto focus_frame = [&] {
    ImGui::RenderNavHighlight(ImRect(min, ImVec2(min.x + size.x, min.y + size.y)), canvas);
  };
  const GraphRect rect{min.x, min.y, min.x + size.x, min.y + size.y};
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), true);
  list.AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), kBackground,
                     6.0F);
  GraphScene scene = graph_scene(model, rect);
  if (!scene.any_visible) {
    const ImVec2 text =
        fonts.body->CalcTextSizeA(15.0F, std::numeric_limits<float>::max(), 0.0F, kGraphEmptyText);
    const GraphPoint c = rect.centre();
    list.AddText(fonts.body, 15.0F, ImVec2(c.x - text.x / 2.0F, c.y - text.y / 2.0F),
                 colour::kSecondary, kGraphEmptyText);
    list.PopClipRect();
    focus_frame();
    return;
  }
  const GraphFrameResult frame = apply_graph_pointer(model, scene, rect, read_pointer(pressed));
  if (frame.scroll_used) ImGui::GetIO().MouseWheel = 0.0F;
  // The arrows go into one picture of the canvas's own: long faint arrows cost a software
  // renderer far more as triangles than as pixels. Far out, where no label is drawn but the
  // hovered and the selected node's, the nodes go into it too; nearer, the toolkit paints them
  // over it, each with its label.
  if (paint != nullptr && paint->textures != nullptr) {
    if (!model.canvas_layer) model.canvas_layer = std::make_shared<GraphCanvasLayer>();
    GraphCanvasLayer& layer = *model.canvas_layer;
    LayerSink sink;
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    sink.scale = scale > 0.0F ? scale : 1.0F;
    sink.left = std::floor(rect.left * sink.scale);
    sink.top = std::floor(rect.top * sink.scale);
    sink.scene.width = static_cast<int>(std::ceil(rect.right * sink.scale) - sink.left);
    sink.scene.height = static_cast<int>(std::ceil(rect.bottom * sink.scale) - sink.top);
    sink.scene.faint_colour = rgb_of(kEdge);
    sink.scene.faint_width = kFaintWidth * sink.scale;
    const bool far_out = model.zoom < kLabelZoom;
    std::vector<CanvasLabel> labels;
    if (!model.document.edges.empty()) labels = paint_edges(list, model, scene, fonts, &sink);
    if (far_out) {
      std::vector<CanvasLabel> nodes =
          paint_nodes(list, model, scene, rect, fonts, frame.hovered, &sink);
      labels.insert(labels.end(), std::make_move_iterator(nodes.begin()),
                    std::make_move_iterator(nodes.end()));
    }
    // Only the pixels the shapes may cover are painted and handed over.
    const GraphLayerCorner corner = crop_graph_layer(sink.scene);
    if (sink.scene.width > 0 && sink.scene.height > 0) {
      paint_graph_layer(sink.scene, layer.picture, layer.scratch, paint->executor);
      layer.texture = paint->textures->update(layer.texture, layer.picture);
      const float x = sink.left + static_cast<float>(corner.x);
      const float y = sink.top + static_cast<float>(corner.y);
      list.AddImage(layer.texture, ImVec2(x / sink.scale, y / sink.scale),
                    ImVec2((x + static_cast<float>(sink.scene.width)) / sink.scale,
                           (y + static_cast<float>(sink.scene.height)) / sink.scale));
    }
    for (const CanvasLabel& label : labels) paint_label(list, label);
    if (!far_out) paint_nodes(list, model, scene, rect, fonts, frame.hovered, nullptr);
  } else {
    if (!model.document.edges.empty()) paint_edges(list, model, scene, fonts, nullptr);
    paint_nodes(list, model, scene, rect, fonts, frame.hovered, nullptr);
  }
  list.PopClipRect();
  focus_frame();
  if (frame.hovered) {
    const Node& node = model.document.nodes[model.index.first[*frame.hovered]];
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(graph_node_kind_label(node.kind).c_str());
    ImGui::TextUnformatted(node.label.c_str());
    ImGui::TextUnformatted("Click for evidence; drag to arrange.");
    ImGui::EndTooltip();
  }
}

}  // namespace tallyport::gui
