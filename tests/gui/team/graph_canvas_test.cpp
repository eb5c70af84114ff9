// The relationship graph's canvas on a small fixed graph: fitting, zooming about the pointer,
// panning, dragging a node, the hit test with its radius and its tie rule, clicks, and the
// same gestures fed through the toolkit's input in a headless frame.

#include "gui/team/graph/graph_canvas.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include "base/json/reader.h"
#include "gui/focus/item_probe.h"
#include "gui/headless.h"
#include "support/test_executor.h"

namespace tallyport::gui {
namespace {

using model::graph::Edge;
using model::graph::Node;

constexpr GraphRect kRect{0.0F, 0.0F, 800.0F, 480.0F};  // centre (400, 240)

Node node(std::string id, std::string kind, std::string label = "") {
  Node n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.label = label.empty() ? n.id : std::move(label);
  return n;
}

// A workflow, two indicators and a host, placed by hand; zoom 1, no pan.
GraphModel small_graph() {
  GraphModel model;
  model.document.nodes = {node("w", "workflow"), node("i1", "ioc"), node("i2", "ioc"),
                          node("h", "host")};
  model.document.edges = {Edge{"e1", "w", "i1", "contains", "holds", {}, {}},
                          Edge{"e2", "i1", "h", "host", "names", {}, {}}};
  model.positions = {{"w", {0.0F, 0.0F}},
                     {"i1", {100.0F, 0.0F}},
                     {"i2", {100.0F, 60.0F}},
                     {"h", {-200.0F, -100.0F}}};
  model.fit_requested = false;
  return model;
}

GraphFrameResult apply(GraphModel& model, const GraphPointer& pointer) {
  GraphScene scene = graph_scene(model, kRect);
  return apply_graph_pointer(model, scene, kRect, pointer);
}

GraphPointer at(float x, float y) {
  GraphPointer p;
  p.over = true;
  p.position = GraphPoint{x, y};
  return p;
}

// The layout point under a screen point.
GraphPoint layout_under(const GraphModel& model, GraphPoint screen) {
  const GraphPoint c = kRect.centre();
  return {(screen.x - c.x - model.pan.x) / model.zoom, (screen.y - c.y - model.pan.y) / model.zoom};
}

TEST(GraphCanvasTest, FitUsesTheMinimumExtentsAndCentresTheBox) {
  GraphModel one;
  one.document.nodes = {node("a", "ioc")};
  one.positions = {{"a", {470.0F, 54.0F}}};
  apply(one, {});
  EXPECT_FALSE(one.fit_requested);
  // min(670 / 180, 395 / 120) is above the fit's cap.
  EXPECT_FLOAT_EQ(one.zoom, 1.5F);
  EXPECT_FLOAT_EQ(one.pan.x, -1.5F * 470.0F);
  EXPECT_FLOAT_EQ(one.pan.y, -1.5F * 54.0F);

  // The five known kinds of the default layout: 940 wide, tallest column 108 high.
  GraphModel five;
  const char* kinds[] = {"workflow", "source", "ioc", "host", "member"};
  for (int column = 0; column < 5; ++column) {
    five.document.nodes.push_back(
        node(std::string(1, static_cast<char>('a' + column)), kinds[column]));
  }
  five.document.nodes.push_back(node("i0", "ioc", "a"));
  five.document.nodes.push_back(node("i9", "ioc", "z"));
  update_graph_model(five, false);
  apply(five, {});
  EXPECT_NEAR(five.zoom, 670.0F / 940.0F, 1e-5);
  EXPECT_NEAR(five.pan.x, -five.zoom * 470.0F, 1e-3);

  // Filters decide what is fitted; nothing visible leaves the request standing.
  GraphModel hidden = small_graph();
  hidden.fit_requested = true;
  hidden.filters.type_filter = "sha256";
  hidden.filters.show_hosts = false;
  hidden.document.nodes.erase(hidden.document.nodes.begin());  // the workflow
  const GraphModel before = hidden;
  apply(hidden, at(400.0F, 240.0F));
  EXPECT_TRUE(hidden.fit_requested);
  EXPECT_EQ(hidden.zoom, before.zoom);
}

TEST(GraphCanvasTest, WheelZoomKeepsThePointUnderThePointerAndStaysInRange) {
  GraphModel model = small_graph();
  model.pan = {30.0F, -20.0F};
  GraphPointer wheel = at(600.0F, 100.0F);
  wheel.scroll = 50.0F;
  const GraphPoint before = layout_under(model, *wheel.position);
  EXPECT_TRUE(apply(model, wheel).scroll_used);
  EXPECT_NEAR(model.zoom, std::exp(0.15F), 1e-5);
  const GraphPoint after = layout_under(model, *wheel.position);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);

  model.zoom = 4.0F;
  const GraphPoint pan = model.pan;
  apply(model, wheel);
  EXPECT_EQ(model.zoom, 4.0F);
  EXPECT_NEAR(model.pan.x, pan.x, 1e-3);
  wheel.scroll = -100000.0F;
  apply(model, wheel);
  EXPECT_EQ(model.zoom, 0.001F);

  // Outside the canvas the wheel is not the canvas's.
  wheel.over = false;
  wheel.scroll = 50.0F;
  EXPECT_FALSE(apply(model, wheel).scroll_used);
  EXPECT_EQ(model.zoom, 0.001F);
}

TEST(GraphCanvasTest, DraggingTheBackgroundPansAndDraggingANodeMovesIt) {
  GraphModel model = small_graph();
  // Background: (300, 300) is far from every node.
  GraphPointer press = at(300.0F, 300.0F);
  press.drag_started = true;
  apply(model, press);
  EXPECT_FALSE(model.dragging_node);
  GraphPointer move = at(310.0F, 295.0F);
  move.dragging = true;
  move.drag_delta = {10.0F, -5.0F};
  move.press_travel = {10.0F, -5.0F};
  apply(model, move);
  EXPECT_EQ(model.pan, (GraphPoint{10.0F, -5.0F}));
  EXPECT_EQ(model.positions.at("i1"), (GraphPoint{100.0F, 0.0F}));

  // A node at zoom 0.5: i1 is drawn at (400 + 10 + 50, 240 - 5); 12 points off still takes it.
  model.zoom = 0.5F;
  press = at(460.0F + 12.0F, 235.0F);
  press.drag_started = true;
  apply(model, press);
  ASSERT_TRUE(model.dragging_node);
  EXPECT_EQ(*model.dragging_node, "i1");
  // The first move past the threshold takes the node the whole way from the press; the next
  // ones by their own step.
  move = at(476.0F, 240.0F);
  move.dragging = true;
  move.drag_delta = {1.0F, 1.0F};
  move.press_travel = {4.0F, 5.0F};
  apply(model, move);
  move = at(480.0F, 245.0F);
  move.dragging = true;
  move.drag_delta = {4.0F, 5.0F};
  move.press_travel = {8.0F, 10.0F};
  apply(model, move);
  EXPECT_EQ(model.positions.at("i1"), (GraphPoint{116.0F, 20.0F}));  // 2 units per point
  EXPECT_EQ(model.pan, (GraphPoint{10.0F, -5.0F}));
  GraphPointer release = at(480.0F, 245.0F);
  release.drag_ended = true;
  apply(model, release);
  EXPECT_FALSE(model.dragging_node);
}

TEST(GraphCanvasTest, HitTestRadiusTiesClicksAndDoubleClicks) {
  GraphModel model = small_graph();
  // i1 at (500, 240), i2 at (500, 300), w at (400, 240).
  struct Case {
    GraphPoint pointer;
    std::optional<std::string> hovered;
  } cases[] = {
      {{500.0F, 240.0F}, "i1"},         {{515.9F, 240.0F}, "i1"},
      {{516.0F, 240.0F}, std::nullopt}, {{500.0F, 290.0F}, "i2"},
      {{450.0F, 240.0F}, std::nullopt}, {{500.0F, 270.0F}, std::nullopt},  // 30 from each
  };
  for (const Case& c : cases) {
    const GraphFrameResult result = apply(model, at(c.pointer.x, c.pointer.y));
    const std::optional<std::string> hovered =
        result.hovered ? std::optional(model.document.nodes[*result.hovered].id) : std::nullopt;
    EXPECT_EQ(hovered, c.hovered) << c.pointer.x << "," << c.pointer.y;
  }
  // Equal distances: the earlier node of the answer wins, for hover, click and drag alike.
  model.positions["i2"] = {100.0F, 20.0F};  // i1 at y 240, i2 at y 260
  GraphPointer click = at(500.0F, 250.0F);
  click.clicked = true;
  click.drag_started = true;
  apply(model, click);
  EXPECT_EQ(model.selected_node, "i1");
  EXPECT_EQ(model.dragging_node, "i1");

  // A click on the background keeps the selection; a double click asks for a fit.
  click = at(200.0F, 400.0F);
  click.clicked = true;
  click.double_clicked = true;
  apply(model, click);
  EXPECT_EQ(model.selected_node, "i1");
  EXPECT_TRUE(model.fit_requested);

  // Hidden nodes are never hit.
  model.filters.show_hosts = false;
  model.fit_requested = false;
  EXPECT_FALSE(apply(model, at(200.0F, 140.0F)).hovered);
  model.filters.show_hosts = true;
  EXPECT_TRUE(apply(model, at(200.0F, 140.0F)).hovered);
}

TEST(GraphCanvasTest, LabelsAreCutAtFortyTwoCharacters) {
  const std::string fifty = "ÄÄÄÄÄÄÄÄÄÄ" + std::string(40, 'x');
  EXPECT_EQ(graph_canvas_label(fifty), "ÄÄÄÄÄÄÄÄÄÄ" + std::string(32, 'x'));
  EXPECT_EQ(graph_canvas_label("short"), "short");
}

TEST(GraphCanvasTest, TheIdIndexFollowsTheDocument) {
  GraphModel model = small_graph();
  model.document.nodes.push_back(node("i1", "ioc", "again"));  // a repeated id
  model.document.edges.push_back(Edge{"e3", "w", "gone", "contains", "holds", {}, {}});
  const GraphDocumentIndex& index = graph_document_index(model);
  EXPECT_EQ(index.first, (std::vector<std::uint32_t>{0, 1, 2, 3, 1}));
  ASSERT_EQ(index.edge_ends.size(), 3U);
  EXPECT_EQ(index.edge_ends[0].target, 1U);
  EXPECT_EQ(index.edge_ends[1].target, 3U);
  EXPECT_EQ(index.edge_ends[2].target, GraphDocumentIndex::kNone);

  // An answer of the same size with other ids: the index is made again.
  auto answer = base::json::parse_json_value(R"({"nodes":[
      {"id":"y","kind":"ioc","label":"y"},{"id":"x","kind":"ioc","label":"x"},
      {"id":"z","kind":"ioc","label":"z"},{"id":"v","kind":"ioc","label":"v"},
      {"id":"u","kind":"ioc","label":"u"}],
    "edges":[{"id":"e","source":"y","target":"x","kind":"k","label":"l"},
      {"id":"f","source":"z","target":"v","kind":"k","label":"l"},
      {"id":"g","source":"u","target":"u","kind":"k","label":"l"}]})");
  ASSERT_TRUE(answer);
  apply_graph_answer(model, model.graph_generation, *answer, 0);
  ASSERT_EQ(model.document.nodes.size(), 5U);
  const GraphDocumentIndex& again = graph_document_index(model);
  EXPECT_EQ(again.edge_ends[0].source, 0U);
  EXPECT_EQ(again.edge_ends[0].target, 1U);
  EXPECT_EQ(graph_node_index(model.document, again, "v"), 3U);
  EXPECT_FALSE(graph_node_index(model.document, again, "i1"));
}

// The same gestures through the toolkit: a window whose canvas sits at a known place.
class GraphCanvasFrameTest : public ::testing::Test {
 protected:
  void frame(GraphModel& model, const GraphPaintServices* paint = nullptr) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImVec2(900.0F, 600.0F));
    ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    canvas_min = ImGui::GetCursorScreenPos();
    draw_relationship_graph(model, harness.fonts, 800.0F, paint);
    ImGui::End();
    ImGui::Render();
    harness.probe.end_frame();
  }
  ImVec2 centre() const { return ImVec2(canvas_min.x + 400.0F, canvas_min.y + 240.0F); }

  testing::Harness harness;
  ImVec2 canvas_min;
};

TEST_F(GraphCanvasFrameTest, WheelDragClickAndTooltipThroughTheToolkit) {
  GraphModel model = small_graph();
  ImGuiIO& io = ImGui::GetIO();
  frame(model);
  io.MousePos = ImVec2(centre().x + 100.0F, centre().y);  // over i1
  frame(model);
  frame(model);
  // The tooltip is the hovered node's.
  bool tooltip = false;
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    tooltip =
        tooltip || (window->Active && std::string_view(window->Name).starts_with("##Tooltip"));
  }
  EXPECT_TRUE(tooltip);

  io.MouseWheel = 1.0F;
  frame(model);
  io.MouseWheel = 0.0F;
  EXPECT_NEAR(model.zoom, std::exp(0.15F), 1e-5);
  // i1 stayed under the pointer.
  EXPECT_NEAR(model.positions.at("i1").x * model.zoom + 400.0F + model.pan.x, 500.0F, 1e-3);

  // Press on i1, move 20 points right, release: i1 follows, and no selection (it was a drag).
  io.MouseDown[0] = true;
  frame(model);
  ASSERT_EQ(model.dragging_node, "i1");
  io.MousePos.x += 20.0F;
  frame(model);
  io.MouseDown[0] = false;
  frame(model);
  EXPECT_FALSE(model.dragging_node);
  EXPECT_NEAR(model.positions.at("i1").x, 100.0F + 20.0F / model.zoom, 1e-3);
  EXPECT_TRUE(model.selected_node.empty());

  // A press and release in place selects.
  io.MouseDown[0] = true;
  frame(model);
  io.MouseDown[0] = false;
  frame(model);
  EXPECT_EQ(model.selected_node, "i1");

  // A press on the background and a move pans.
  io.MousePos = ImVec2(centre().x - 300.0F, centre().y + 200.0F);
  frame(model);
  const GraphPoint pan = model.pan;
  io.MouseDown[0] = true;
  frame(model);
  io.MousePos.y -= 30.0F;
  frame(model);
  io.MouseDown[0] = false;
  frame(model);
  EXPECT_NEAR(model.pan.y, pan.y - 30.0F, 1e-3);
  EXPECT_EQ(model.selected_node, "i1");
}

// A pointer that jumps onto a node in the frame of its press (a script's move and click, a
// touchpad's tap) selects it and moves nothing; a press moves nothing until the pointer has
// gone past the drag threshold, and then what it holds follows the pointer from the press.
TEST_F(GraphCanvasFrameTest, APressMovesNothingUntilThePointerPassesTheThreshold) {
  GraphModel model = small_graph();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(centre().x - 100.0F, centre().y + 200.0F);  // the background
  frame(model);
  frame(model);
  const GraphPoint pan = model.pan;
  const GraphPoint i1 = model.positions.at("i1");

  io.MousePos = ImVec2(centre().x + 100.0F, centre().y);  // 200 points on, onto i1
  io.MouseDown[0] = true;
  frame(model);
  io.MouseDown[0] = false;
  frame(model);
  EXPECT_EQ(model.selected_node, "i1");
  EXPECT_EQ(model.positions.at("i1"), i1);
  EXPECT_EQ(model.pan, pan);

  // Held (long enough after the click not to make a double click), a tremble short of the
  // threshold moves nothing; past it, i1 goes the whole way.
  model.selected_node.clear();
  for (int i = 0; i < 30; ++i) frame(model);
  io.MouseDown[0] = true;
  frame(model);
  io.MousePos.x += io.MouseDragThreshold - 1.0F;
  frame(model);
  EXPECT_EQ(model.positions.at("i1"), i1);
  io.MousePos.x += 11.0F;
  frame(model);
  io.MouseDown[0] = false;
  frame(model);
  EXPECT_NEAR(model.positions.at("i1").x, i1.x + (io.MouseDragThreshold + 10.0F) / model.zoom,
              1e-3);
  EXPECT_EQ(model.pan, pan);
  EXPECT_TRUE(model.selected_node.empty());
}

// Vertices of the last frame in exactly `colour`.
std::size_t vertices_of(ImU32 colour) {
  std::size_t count = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) count += v.col == colour ? 1 : 0;
  }
  return count;
}

TEST_F(GraphCanvasFrameTest, StrokesAndNodesThatCoverOneAnotherArePaintedOnce) {
  // Far out, two indicators on one spot, two more on another and a host on the first: the two
  // edges between the spots cover the same pixels.
  GraphModel model;
  model.document.nodes = {node("a1", "ioc"), node("a2", "ioc"), node("c1", "ioc"),
                          node("c2", "ioc"), node("h", "host")};
  model.document.edges = {Edge{"e1", "a1", "c1", "k", "l", {}, {}},
                          Edge{"e2", "a2", "c2", "k", "l", {}, {}}};
  model.positions = {{"a1", {0.0F, 0.0F}},
                     {"a2", {0.0F, 0.0F}},
                     {"c1", {3000.0F, 0.0F}},
                     {"c2", {3000.0F, 0.0F}},
                     {"h", {0.0F, 0.0F}}};
  model.fit_requested = false;
  model.zoom = 0.1F;
  model.pan = {-150.0F, 0.0F};
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  frame(model);
  const GraphRgb ioc = graph_node_color("ioc");
  const GraphRgb host = graph_node_color("host");
  const std::size_t circle = vertices_of(IM_COL32(host[0], host[1], host[2], 255));
  ASSERT_GT(circle, 0U);
  EXPECT_EQ(vertices_of(IM_COL32(ioc[0], ioc[1], ioc[2], 255)), 2 * circle);
  // One arrow with the alpha of two: 1 - (1 - 65/255)^2 of 255.
  EXPECT_EQ(vertices_of(IM_COL32(145, 151, 164, 65)), 0U);
  EXPECT_GT(vertices_of(IM_COL32(145, 151, 164, 113)), 0U);

  // Apart by a point, each arrow keeps the edge's own alpha; so does a lone one.
  model.positions["c2"] = {3010.0F, 0.0F};
  frame(model);
  EXPECT_EQ(vertices_of(IM_COL32(145, 151, 164, 113)), 0U);
  const std::size_t two = vertices_of(IM_COL32(145, 151, 164, 65));
  model.document.edges.pop_back();
  frame(model);
  EXPECT_EQ(vertices_of(IM_COL32(145, 151, 164, 65)) * 2, two);

  // Zoomed in, every node is painted with its label.
  model.zoom = 0.25F;
  model.pan = {-300.0F, 0.0F};
  frame(model);
  EXPECT_EQ(vertices_of(IM_COL32(ioc[0], ioc[1], ioc[2], 255)), 4 * circle);
}

TEST_F(GraphCanvasFrameTest, FarOutTheArrowsAndNodesArePaintedIntoOnePictureUnderTheLabels) {
  GraphModel model = small_graph();
  model.zoom = 0.2F;
  model.selected_node = "i1";
  testing::FakeTextures textures;
  textures.loaded = 1000;  // its first texture is 1001, which nothing else draws with
  const GraphPaintServices paint{&textures, &tallyport::testing::test_executor()};
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  frame(model, &paint);
  ASSERT_EQ(textures.updated, 1);
  // No arrow or circle went to the toolkit; one picture did, and the selected node's label.
  const GraphRgb ioc = graph_node_color("ioc");
  EXPECT_EQ(vertices_of(IM_COL32(ioc[0], ioc[1], ioc[2], 255)), 0U);
  EXPECT_EQ(vertices_of(IM_COL32(145, 151, 164, 65)), 0U);
  EXPECT_EQ(vertices_of(IM_COL32(126, 166, 216, 255)), 0U);
  EXPECT_GT(vertices_of(IM_COL32(220, 222, 226, 255)), 0U);
  std::size_t pictures = 0;
  ImVec2 corner;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.TextureId != reinterpret_cast<ImTextureID>(std::intptr_t{1001})) continue;
      ++pictures;
      corner = list.VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                               list.IdxBuffer[static_cast<int>(cmd.IdxOffset)])]
                   .pos;
    }
  }
  ASSERT_EQ(pictures, 1U);
  // The picture spans what its shapes cover, from h (-200, -100 of the layout) to the ring
  // round i1, not the whole canvas; it holds i2 (not selected) where the canvas puts it.
  const RgbaImage& picture = textures.last_update;
  EXPECT_EQ(picture.width, 81);   // 47 left of the centre (h), 33.5 right (the ring)
  EXPECT_EQ(picture.height, 46);  // 27 above (h), 19 below (i2)
  auto at = [&](float x, float y) {
    const auto column = static_cast<std::size_t>(canvas_min.x + x - corner.x);
    const auto row = static_cast<std::size_t>(canvas_min.y + y - corner.y);
    const std::uint8_t* p =
        picture.pixels.data() + (row * static_cast<std::size_t>(picture.width) + column) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(400.0F + 100.0F * 0.2F, 240.0F + 60.0F * 0.2F),
            (std::array<int, 4>{ioc[0], ioc[1], ioc[2], 255}));

  // The picture is given again each frame, into the same texture.
  frame(model, &paint);
  EXPECT_EQ(textures.updated, 2);
  EXPECT_EQ(textures.loaded, 1001);
  // At a quarter, where every label shows, the toolkit paints the nodes and their labels over
  // the picture of the arrows; above 0.55 the selected node's arrows have their labels.
  model.zoom = 0.25F;
  frame(model, &paint);
  EXPECT_EQ(textures.updated, 3);
  EXPECT_GT(vertices_of(IM_COL32(ioc[0], ioc[1], ioc[2], 255)), 0U);
  // The selected node's arrows are in the picture, in the highlight colour.
  bool highlighted = false;
  const std::vector<std::uint8_t>& arrows = textures.last_update.pixels;
  for (std::size_t p = 0; p + 3 < arrows.size(); p += 4) {
    highlighted = highlighted || (arrows[p] == 126 && arrows[p + 1] == 166 &&
                                  arrows[p + 2] == 216 && arrows[p + 3] == 255);
  }
  EXPECT_TRUE(highlighted);
  const std::size_t labels = vertices_of(IM_COL32(220, 222, 226, 255));
  model.zoom = 0.6F;
  frame(model, &paint);
  EXPECT_EQ(textures.updated, 4);
  EXPECT_GT(vertices_of(IM_COL32(220, 222, 226, 255)), labels);
}

}  // namespace
}  // namespace tallyport::gui
