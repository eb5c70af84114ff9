#pragma once

// The relationship graph behind the Relationships section: the last graph answer applied, the
// query inputs, the client-side filters, the selection, the layout positions and the flags that
// drive refreshing, with the operations the live tick and the graph view share.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "gui/team/http/team_failure.h"
#include "model/graph.h"

namespace tallyport::gui {

inline constexpr std::size_t kGraphNodeLimit = 5000;
inline constexpr std::size_t kGraphEdgeLimit = 15000;
inline constexpr std::string_view kGraphUnreadableText =
    "The server returned an unreadable or oversized relationship graph.";
inline constexpr float kGraphColumnSpacing = 235.0F;
inline constexpr float kGraphRowSpacing = 54.0F;

struct GraphPoint {
  float x = 0.0F;
  float y = 0.0F;
  bool operator==(const GraphPoint&) const = default;
};

// Node lookups by id for one document, made when the document changes rather than every
// frame: the first node of each id in id order, the first node of every node's id, and the
// node indices of each edge's ends. It holds indices only, so a copied model's index stays true.
struct GraphDocumentIndex {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;
  struct Ends {
    std::uint32_t source = kNone;
    std::uint32_t target = kNone;
  };

  bool built = false;
  std::uint64_t revision = 0;
  std::size_t node_count = 0;
  std::size_t edge_count = 0;
  std::vector<std::uint32_t> by_id;  // the first node of each id, sorted by id
  std::vector<std::uint32_t> first;  // by node: the first node with the same id
  std::vector<Ends> edge_ends;       // by edge; kNone for an id no node has
};

// What the canvas keeps of the picture it paints far out (its own, between frames).
struct GraphCanvasLayer;

// The client-side filters of the canvas: the IOC type shown (empty: every type) and whether
// sources, people and host components are shown.
struct GraphFilters {
  std::string type_filter;
  bool show_sources = true;
  bool show_people = true;
  bool show_hosts = true;
};

struct GraphModel {
  // Held through `hold_graph_document`, which reads its nodes' details and its edges' evidence
  // into `node_facts` and `evidence_lines`, by position; the JSON of both is not kept.
  model::graph::Document document;
  std::vector<model::graph::NodeFacts> node_facts;
  std::vector<std::vector<std::string>> evidence_lines;
  // Counts the documents applied; `index` follows it. Code that replaces `document` other than
  // through `hold_graph_document` bumps it.
  std::uint64_t document_revision = 0;
  GraphDocumentIndex index;
  // The workflow revision the applied answer carried.
  std::optional<std::int64_t> graph_loaded_revision;
  // The activity cursor when the document was applied.
  std::int64_t graph_activity_cursor = 0;
  // Graph queries asked for so far; an answer of another generation is dropped.
  std::uint64_t graph_generation = 0;
  bool loading = true;
  std::string graph_error;

  std::string search;
  bool across_workflows = false;
  std::uint32_t node_limit = 150;
  GraphFilters filters;

  std::string selected_node;
  std::optional<std::string> pending_focus;
  std::optional<std::string> dragging_node;
  // The held press has passed the drag threshold: it moves what it pressed from now on.
  bool drag_moving = false;
  // Layout position of every node of the document, by node id.
  std::map<std::string, GraphPoint, std::less<>> positions;
  float zoom = 1.0F;
  GraphPoint pan;
  bool fit_requested = true;
  std::shared_ptr<GraphCanvasLayer> canvas_layer;
};

using GraphRgb = std::array<unsigned char, 3>;

// The node kinds the graph knows, in the order of their layout columns; `other` is any kind a
// newer server sends.
enum class GraphNodeKind : std::uint8_t { workflow, source, ioc, host, member, other };
GraphNodeKind graph_node_kind(std::string_view kind);

// The display label of a node kind ("Indicator"), the kind text itself for an unknown kind.
std::string graph_node_kind_label(std::string_view kind);
GraphRgb graph_node_color(std::string_view kind);
// The layout column of a kind: workflow, source, ioc, host, member, anything else.
int graph_node_column(std::string_view kind);
// Whether the filters of `model` show `node`.
bool graph_node_visible(const GraphModel& model, const model::graph::Node& node);

// The index of `model.document`, built again when the document was replaced.
const GraphDocumentIndex& graph_document_index(GraphModel& model);
// The first node of `id` in the document `index` was built from.
std::optional<std::uint32_t> graph_node_index(const model::graph::Document& document,
                                              const GraphDocumentIndex& index, std::string_view id);

// Brings the positions in line with the document's nodes: positions of removed nodes go, new
// nodes take their slot in their kind's column (sorted by label, centred on y = 0), placed
// nodes keep theirs. `reset` places every node afresh.
void update_graph_model(GraphModel& model, bool reset);

// Holds `document` as the graph shown: its nodes' facts and edges' evidence read once, the
// document revision bumped and the positions brought in line.
void hold_graph_document(GraphModel& model, model::graph::Document document);
// The facts of the node at `position` of the document, or of the edge; none (empty) where the
// document was replaced without them.
const model::graph::NodeFacts& graph_node_facts(const GraphModel& model, std::size_t position);
const std::vector<std::string>& graph_evidence_lines(const GraphModel& model, std::size_t position);

// Applies one graph answer asked for at `generation`: the answer's JSON value, or the failure
// of its fetch. `after_activity` is the live feed's activity cursor.
void apply_graph_answer(GraphModel& model, std::uint64_t generation,
                        std::variant<base::json::Value, TeamFailure> answer,
                        std::int64_t after_activity);

}  // namespace tallyport::gui
