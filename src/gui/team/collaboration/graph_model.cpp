/*
 * Turns a graph answer into what a view can draw: nodes placed in one column per kind, facts and
 * evidence held by position, and lookups by id. An answer enters through apply_graph_answer, which
 * checks and reads it and hands the document to hold_graph_document; that step bumps
 * document_revision and has update_graph_model bring the layout in line. The id index is not built
 * along the way, but by the first graph_document_index call that finds the revision changed. The
 * facts, evidence and index refer to nodes and edges by their place in the document's vectors, so
 * they hold for that one document only.
 */
#include "gui/team/collaboration/graph_model.h"

#include <algorithm>
#include <vector>

#include "model/json_record.h"

namespace tallyport::gui {

using model::graph::Document;
using model::graph::Node;

namespace {

// One column for each GraphNodeKind value, `other` included. update_graph_model indexes an array
// of this size by the enum's number without a bounds check, so a new kind needs a higher count
// here.
constexpr int kColumns = 6;

}  // namespace

namespace {

struct KnownKind {
  std::string_view text;
  GraphNodeKind kind;
  std::string_view label;
};
// A kind missing from this table still works: it maps to `other`, lands in the last column and
// shows its own text as its label.
constexpr KnownKind kKnownKinds[] = {
    {"workflow", GraphNodeKind::workflow, "Workflow"},
    {"source", GraphNodeKind::source, "Source document"},
    {"ioc", GraphNodeKind::ioc, "Indicator"},
    {"host", GraphNodeKind::host, "Host component"},
    {"member", GraphNodeKind::member, "Team member"},
};

}  // namespace

GraphNodeKind graph_node_kind(std::string_view kind) {
  for (const KnownKind& known : kKnownKinds) {
    if (known.text == kind) return known.kind;
  }
  return GraphNodeKind::other;
}

std::string graph_node_kind_label(std::string_view kind) {
  for (const KnownKind& known : kKnownKinds) {
    if (known.text == kind) return std::string(known.label);
  }
  return std::string(kind);
}

// The case numbers follow the order of GraphNodeKind, so 2 is `ioc`. Reordering the enum would
// silently shift these colours, and the filters in graph_node_visible with them.
GraphRgb graph_node_color(std::string_view kind) {
  switch (graph_node_column(kind)) {
    case 0:
      return {123, 181, 163};
    case 1:
      return {166, 153, 202};
    case 2:
      return {126, 166, 216};
    case 3:
      return {153, 180, 190};
    case 4:
      return {216, 177, 111};
    default:
      return {153, 157, 165};
  }
}

// The enum's value is the column itself: "host" gives 3 and an unknown kind gives 5.
int graph_node_column(std::string_view kind) { return static_cast<int>(graph_node_kind(kind)); }

// Workflow nodes and nodes of an unknown kind have no filter, so they stay visible whatever the
// settings.
bool graph_node_visible(const GraphModel& model, const Node& node) {
  switch (graph_node_column(node.kind)) {
    case 1:
      return model.filters.show_sources;
    case 2:
      return model.filters.type_filter.empty() || node.indicator_kind == model.filters.type_filter;
    case 3:
      return model.filters.show_hosts;
    case 4:
      return model.filters.show_people;
    default:
      return true;
  }
}

const GraphDocumentIndex& graph_document_index(GraphModel& model) {
  GraphDocumentIndex& index = model.index;
  const auto& nodes = model.document.nodes;
  const auto& edges = model.document.edges;
  // The sizes are compared besides the revision, so a replaced document of another size is noticed
  // even without a bump; one of the same size is not.
  if (index.built && index.revision == model.document_revision &&
      index.node_count == nodes.size() && index.edge_count == edges.size()) {
    return index;
  }
  index.built = true;
  index.revision = model.document_revision;
  index.node_count = nodes.size();
  index.edge_count = edges.size();
  index.by_id.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) index.by_id[i] = static_cast<std::uint32_t>(i);
  // Stable, so that the first node of an id leads its run.
  std::stable_sort(
      index.by_id.begin(), index.by_id.end(),
      [&nodes](std::uint32_t a, std::uint32_t b) { return nodes[a].id < nodes[b].id; });
  index.first.resize(nodes.size());
  std::size_t kept = 0;
  // Compacts by_id in place to one entry per id. `kept` never passes `k`, so no unread entry is
  // overwritten. With ids b, a, b the sorted order is 1, 0, 2; by_id ends as 1, 0 and `first` as
  // 0, 1, 0.
  for (std::size_t k = 0; k < index.by_id.size(); ++k) {
    const std::uint32_t i = index.by_id[k];
    if (kept > 0 && nodes[index.by_id[kept - 1]].id == nodes[i].id) {
      index.first[i] = index.by_id[kept - 1];
      continue;
    }
    index.first[i] = i;
    index.by_id[kept++] = i;
  }
  index.by_id.resize(kept);
  index.edge_ends.resize(edges.size());
  // The lookups search by_id, so it must be sorted and cut to its final size before the edges are
  // resolved.
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto source = graph_node_index(model.document, index, edges[e].source);
    const auto target = graph_node_index(model.document, index, edges[e].target);
    index.edge_ends[e] = {source.value_or(GraphDocumentIndex::kNone),
                          target.value_or(GraphDocumentIndex::kNone)};
  }
  return index;
}

// A binary search, so `index` must have been built from this very `document`; with another one the
// indices could point past its nodes.
std::optional<std::uint32_t> graph_node_index(const Document& document,
                                              const GraphDocumentIndex& index,
                                              std::string_view id) {
  auto it = std::lower_bound(index.by_id.begin(), index.by_id.end(), id,
                             [&document](std::uint32_t node, std::string_view key) {
                               return document.nodes[node].id < key;
                             });
  // lower_bound stops at the first id not less than the key, which may be a different id, hence
  // the comparison.
  if (it == index.by_id.end() || document.nodes[*it].id != id) return std::nullopt;
  return *it;
}

void update_graph_model(GraphModel& model, bool reset) {
  if (reset) model.positions.clear();
  // These views point into the document's nodes, which stay unchanged while the positions of
  // vanished ids are erased.
  std::vector<std::string_view> ids;
  ids.reserve(model.document.nodes.size());
  for (const Node& node : model.document.nodes) ids.push_back(node.id);
  std::sort(ids.begin(), ids.end());
  for (auto it = model.positions.begin(); it != model.positions.end();) {
    it = std::binary_search(ids.begin(), ids.end(), std::string_view(it->first))
             ? std::next(it)
             : model.positions.erase(it);
  }
  std::array<std::vector<const Node*>, kColumns> columns;
  for (const Node& node : model.document.nodes) {
    columns[static_cast<std::size_t>(graph_node_column(node.kind))].push_back(&node);
  }
  for (std::size_t column = 0; column < columns.size(); ++column) {
    std::vector<const Node*>& nodes = columns[column];
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const Node* a, const Node* b) { return a->label < b->label; });
    // The middle slot gets y = 0: three nodes land at -54, 0 and 54, two at -27 and 27.
    const float middle = (static_cast<float>(nodes.size()) - 1.0F) / 2.0F;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // try_emplace leaves an existing position alone, which is how a placed node stays where it
      // is. The slot of a new node is still counted over the whole column, placed nodes included.
      model.positions.try_emplace(nodes[i]->id,
                                  GraphPoint{static_cast<float>(column) * kGraphColumnSpacing,
                                             (static_cast<float>(i) - middle) * kGraphRowSpacing});
    }
  }
}

// Facts and evidence are pushed in document order, one entry per node and per edge, because they
// are later looked up by position. Each must be read before its JSON is emptied.
void hold_graph_document(GraphModel& model, Document document) {
  model.node_facts.clear();
  model.node_facts.reserve(document.nodes.size());
  for (Node& node : document.nodes) {
    model.node_facts.push_back(model::graph::read_node_facts(node.details));
    node.details = base::json::Value();
  }
  model.evidence_lines.clear();
  model.evidence_lines.reserve(document.edges.size());
  for (model::graph::Edge& edge : document.edges) {
    model.evidence_lines.push_back(model::graph::read_evidence_lines(edge.evidence));
    edge.evidence = base::json::Value();
  }
  model.document = std::move(document);
  // Makes the next graph_document_index call rebuild, even when the new document has as many nodes
  // and edges as the old one.
  ++model.document_revision;
  update_graph_model(model, false);
}

// The reference points into the model, so it must not be kept across the next hold_graph_document.
const model::graph::NodeFacts& graph_node_facts(const GraphModel& model, std::size_t position) {
  static const model::graph::NodeFacts kNone;
  return position < model.node_facts.size() ? model.node_facts[position] : kNone;
}

const std::vector<std::string>& graph_evidence_lines(const GraphModel& model,
                                                     std::size_t position) {
  static const std::vector<std::string> kNone;
  return position < model.evidence_lines.size() ? model.evidence_lines[position] : kNone;
}

void apply_graph_answer(GraphModel& model, std::uint64_t generation,
                        std::variant<base::json::Value, TeamFailure> answer,
                        std::int64_t after_activity) {
  // An answer to a superseded query leaves the model untouched, its error text included.
  if (generation != model.graph_generation) return;
  if (const auto* failure = std::get_if<TeamFailure>(&answer)) {
    model.loading = true;
    model.graph_error = live_failure_text(*failure);
    return;
  }
  auto read = model::read_json_value<Document>(std::move(std::get<base::json::Value>(answer)));
  // Exactly 5000 nodes and 15000 edges still pass; one more of either is refused, and the graph
  // held before stays.
  if (!read || read->nodes.size() > kGraphNodeLimit || read->edges.size() > kGraphEdgeLimit) {
    model.graph_error = std::string(kGraphUnreadableText);
    return;
  }
  // Must be read before the document is replaced: only the step from no nodes to a new answer asks
  // for a fit, so later refreshes keep the member's zoom and pan.
  const bool was_empty = model.document.nodes.empty();
  hold_graph_document(model, std::move(read).value());
  model.graph_loaded_revision = model.document.workflow_revision;
  model.graph_activity_cursor = after_activity;
  model.loading = false;
  model.graph_error.clear();
  if (was_empty) model.fit_requested = true;
  const auto& nodes = model.document.nodes;
  // A selection survives a refresh as long as some node still has its id.
  if (std::none_of(nodes.begin(), nodes.end(),
                   [&model](const Node& node) { return node.id == model.selected_node; })) {
    model.selected_node.clear();
  }
  // Runs after the stale selection is cleared, so that the focus wins. If no node carries the
  // indicator, the request stays pending for a later answer.
  if (model.pending_focus) {
    auto focus = std::find_if(nodes.begin(), nodes.end(), [&model](const Node& node) {
      return node.indicator_id == model.pending_focus;
    });
    if (focus != nodes.end()) {
      model.selected_node = focus->id;
      model.pending_focus.reset();
    }
  }
}

}  // namespace tallyport::gui
