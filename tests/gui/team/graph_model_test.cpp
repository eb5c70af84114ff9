/*
 * Checks how a graph answer turns into the model behind the relationship canvas: node positions,
 * visibility, error text, selection and pending focus. The tests build answers as JSON values with
 * two small helpers and feed them to apply_graph_answer with a generation number and an activity
 * cursor, then read the model's fields. Several tests apply answers to one model in sequence, so
 * later expectations depend on the state earlier steps left, and their order matters.
 */
#include "gui/team/collaboration/graph_model.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"
#include "gui/team/team_answer_records.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

Value node_value(const std::string& id, const std::string& kind, const std::string& label) {
  Value::Object out;
  out["id"] = id;
  out["kind"] = kind;
  out["label"] = label;
  return out;
}

// Takes the arrays by value, so a caller that passes a named array keeps its own copy and can
// extend it for a later answer.
Value graph(Value::Array nodes, Value::Array edges = {}) {
  Value::Object out;
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

TEST(GraphModelTest, ColumnLayoutOfTheSixKinds) {
  GraphModel model;
  // Cleared first, so that the expectation below shows the answer itself asks for a fit.
  model.fit_requested = false;
  // Equal labels keep their answer order; a self-edge and an edge to a hidden host change
  // nothing in the layout.
  apply_graph_answer(
      model, 0,
      graph({node_value("w", "workflow", "W"), node_value("s", "source", "s.txt"),
             node_value("i2", "ioc", "b"), node_value("i1", "ioc", "a"),
             node_value("i3", "ioc", "b"), node_value("h", "host", "h1"),
             node_value("m", "member", "Ann"), node_value("x", "case", "c")},
            {whole_json(R"({"id":"e1","source":"i1","target":"i1","kind":"k","label":"")"
                        R"(})"),
             whole_json(R"({"id":"e2","source":"i1","target":"h","kind":"k","label":""})")}),
      7);
  EXPECT_FALSE(model.loading);
  EXPECT_EQ(model.graph_activity_cursor, 7);
  EXPECT_TRUE(model.fit_requested);
  // Columns stand 235 apart, one for each kind, and rows 54 apart, centred on zero. The three
  // indicators therefore sit at -54, 0 and 54, sorted by label: i1 ("a") comes first, then i2
  // before i3 as in the answer.
  const std::map<std::string, GraphPoint, std::less<>> expected = {
      {"w", {0, 0}},     {"s", {235, 0}}, {"i1", {470, -54}}, {"i2", {470, 0}},
      {"i3", {470, 54}}, {"h", {705, 0}}, {"m", {940, 0}},    {"x", {1175, 0}}};
  EXPECT_EQ(model.positions, expected);

  model.filters.show_hosts = false;
  // Index 5 is the host, since the document keeps the nodes in answer order.
  EXPECT_FALSE(graph_node_visible(model, model.document.nodes[5]));
  EXPECT_EQ(graph_node_kind_label("case"), "case");
  EXPECT_EQ(graph_node_color("member"), (GraphRgb{216, 177, 111}));

  // A refresh adding an indicator that sorts last: it takes the fourth slot; the others stay.
  model.positions["i2"] = {1, 2};  // dragged
  model.graph_generation = 1;
  apply_graph_answer(model, 1,
                     graph({node_value("i2", "ioc", "b"), node_value("i1", "ioc", "a"),
                            node_value("i3", "ioc", "b"), node_value("i4", "ioc", "z")}),
                     9);
  // Nodes missing from the new answer lose their positions, so eight entries shrink to four.
  EXPECT_EQ(model.positions.size(), 4u);
  EXPECT_EQ(model.positions["i1"], (GraphPoint{470, -54}));
  EXPECT_EQ(model.positions["i2"], (GraphPoint{1, 2}));
  // Four rows centred on zero lie at -81, -27, 27 and 81; the new node gets the last, though i1
  // and i3 still hold their places from the three-row layout.
  EXPECT_EQ(model.positions["i4"], (GraphPoint{470, 81}));
  // Passing true lays everything out afresh and gives up the dragged position: i2, second of four,
  // lands at -27.
  update_graph_model(model, true);
  EXPECT_EQ(model.positions["i2"], (GraphPoint{470, -27}));
}

TEST(GraphModelTest, TypeFilter) {
  GraphModel model;
  model.filters.type_filter = "ipv4";
  model::graph::Node n;
  struct Case {
    const char* kind;
    std::optional<std::string> indicator_kind;
    bool shown;
  };
  // The type filter narrows indicators only. One without an indicator kind is hidden while a
  // filter is set, and nodes of other kinds stay visible.
  const Case cases[] = {{"ioc", std::nullopt, false},
                        {"ioc", "domain", false},
                        {"ioc", "ipv4", true},
                        {"workflow", std::nullopt, true},
                        {"other", std::nullopt, true}};
  for (const Case& c : cases) {
    n.kind = c.kind;
    n.indicator_kind = c.indicator_kind;
    EXPECT_EQ(graph_node_visible(model, n), c.shown) << c.kind;
  }
}

TEST(GraphModelTest, AnswersAreBoundedAndMatchedToTheirGeneration) {
  GraphModel model;
  Value::Array nodes;
  for (int i = 0; i < 5000; ++i) nodes.push_back(node_value("n" + std::to_string(i), "ioc", "l"));
  apply_graph_answer(model, 0, graph(nodes), 0);
  EXPECT_EQ(model.document.nodes.size(), 5000u);
  EXPECT_TRUE(model.graph_error.empty());
  EXPECT_EQ(model.positions.size(), 5000u);

  // 5000 nodes are accepted and the 5001st makes the whole answer unreadable; the document from
  // the previous answer stays in place.
  nodes.push_back(node_value("n5000", "ioc", "l"));
  apply_graph_answer(model, 0, graph(nodes), 0);
  EXPECT_EQ(model.graph_error, kGraphUnreadableText);
  EXPECT_EQ(model.document.nodes.size(), 5000u);
  apply_graph_answer(model, 0, whole_json(R"({"nodes":7})"), 0);
  EXPECT_EQ(model.graph_error, kGraphUnreadableText);

  // An answer of an older generation is dropped whole, its failure too.
  model.graph_generation = 5;
  apply_graph_answer(model, 4, TeamFailure::without_answer("late"), 0);
  // Had this empty graph been accepted, the 5000 nodes would be gone.
  apply_graph_answer(model, 4, graph({}), 0);
  EXPECT_EQ(model.document.nodes.size(), 5000u);
  EXPECT_EQ(model.graph_error, kGraphUnreadableText);
  apply_graph_answer(
      model, 5, TeamFailure::without_answer("The relationship graph could not refresh. Retrying…"),
      0);
  // A failure of the current generation replaces the error text and leaves the model loading.
  EXPECT_TRUE(model.loading);
  EXPECT_EQ(model.graph_error, "The relationship graph could not refresh. Retrying…");
}

TEST(GraphModelTest, SelectionAndPendingFocus) {
  GraphModel model;
  Value with_indicator = node_value("n2", "ioc", "x");
  with_indicator["indicator_id"] = "ind-2";
  model.selected_node = "n1";
  model.pending_focus = "ind-2";
  // No node carries the indicator "ind-2" yet, so the focus stays pending and the selection is
  // kept.
  apply_graph_answer(model, 0, graph({node_value("n1", "ioc", "a")}), 0);
  EXPECT_EQ(model.selected_node, "n1");
  EXPECT_EQ(model.pending_focus, "ind-2");
  // The focus matches a node's indicator_id, not its id; once found, it moves the selection and is
  // used up.
  apply_graph_answer(model, 0, graph({with_indicator}), 0);
  EXPECT_EQ(model.selected_node, "n2");
  EXPECT_FALSE(model.pending_focus);
  // With n2 gone and no focus pending, the selection is emptied.
  apply_graph_answer(model, 0, graph({node_value("n3", "ioc", "a")}), 0);
  EXPECT_TRUE(model.selected_node.empty());
}

}  // namespace
}  // namespace tallyport::gui
