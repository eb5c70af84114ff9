#pragma once

// The indicator relationship graph of one request: its nodes and edges, the builder that
// collects them under a node limit and an edge limit, and what one indicator of one workflow
// adds to it. Everything here runs on the request's blocking thread under the store lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/sqlite.h"
#include "base/url.h"
#include "model/graph.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/collaboration/graph_workflow.h"

namespace tallyport::server {

inline constexpr std::size_t kGraphEdgeLimit = 1500;
inline constexpr std::size_t kGraphNodeOccurrences = 20;
inline constexpr std::size_t kGraphEdgeOccurrences = 8;
inline constexpr std::size_t kGraphRawChars = 240;
inline constexpr std::size_t kGraphContextChars = 320;

// The records the clients read the graph into. The server gives every node its details and
// every edge its evidence and workflow.
using GraphNode = model::graph::Node;
using GraphEdge = model::graph::Edge;

// The two forms of each record: a value (keys in byte order, for the answer) and compact text
// in declared order (for measuring the answer). Both hold the same keys and values.
base::json::Value graph_node_value(GraphNode node);
base::json::Value graph_edge_value(GraphEdge edge);
void write_graph_node(base::json::JsonWriter& writer, const GraphNode& node);
void write_graph_edge(base::json::JsonWriter& writer, const GraphEdge& edge);

struct GraphBuilder {
  explicit GraphBuilder(std::uint64_t limit) : node_limit(limit) {}

  std::map<std::string, GraphNode> node_map;
  std::map<std::string, GraphEdge> edge_map;
  std::set<std::string> seen_edge_ids;
  // Only counted: a scan can offer tens of thousands of indicators, most refused by the node
  // limit, and a hashed set takes them for a fraction of an ordered one's cost.
  std::unordered_set<std::string> matched_indicator_ids;
  std::set<std::string> shown_indicator_ids;
  std::uint64_t omitted_edge_count = 0;
  std::uint64_t node_limit;
  // A missing row is remembered as none.
  std::map<std::string, std::optional<api::User>> member_cache;
};

// True when the node's id is now in the graph (added now or earlier); false when the node
// limit refused it.
bool graph_add_node(GraphBuilder& builder, GraphNode node);
void graph_add_edge(GraphBuilder& builder, const std::string& source, const std::string& target,
                    std::string_view kind, std::string_view label, const std::string& workflow_id,
                    base::json::Value evidence);
void graph_workflow_node(GraphBuilder& builder, const GraphWorkflow& workflow);
api::ApiResult<std::optional<api::User>> load_graph_member(GraphBuilder& builder,
                                                           base::SqliteConnection& db,
                                                           const std::string& user_id);
void graph_member_node(GraphBuilder& builder, const api::User& user);

struct GraphHost {
  std::string host;
  std::string_view derivation;  // "url_host" or "email_domain"
  std::string_view label;
};
std::optional<GraphHost> graph_url_host(const base::Url& url);

// At most `count` characters (scalar values), then "…" when cut.
std::string truncate_with_ellipsis(std::string_view text, std::size_t count);

// Adds what one indicator of `workflow` contributes. `approval` is its entry of the workflow's
// current decision approvals, or none. An error ends the whole graph request.
api::ApiResult<void> build_ioc_graph(GraphBuilder& builder, base::SqliteConnection& db,
                                     const GraphWorkflow& workflow, const GraphIndicator& indicator,
                                     const base::json::Value* approval);

}  // namespace tallyport::server
