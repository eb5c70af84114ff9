/*
 * Answers a graph query by listing the newest workflows, or the one asked for, loading those whose
 * stored JSON fits a byte budget and handing each matching indicator to a GraphBuilder. The
 * builder gathers nodes and edges by id and keeps the sets of matched and shown indicators.
 * cut_to_size then trims the builder until the two lists fit the answer bound. The counts are read
 * after that cut, and the remaining records are moved into the answer last.
 */
#include "server/collaboration/graph.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json/writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "server/collaboration/graph_builder.h"
#include "server/collaboration/request_checks.h"
#include "server/collaboration/room.h"
#include "server/store/sql.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/shared_workflow.h"

namespace tallyport::server {

namespace json = base::json;
using Json = json::Value;
using api::ApiError;
using api::ApiResult;

namespace {

// A workflow that may be scanned. `stored_bytes` is the combined size of its JSON columns and is
// charged against the scan budget.
struct Candidate {
  std::string id;
  std::uint64_t stored_bytes = 0;
};

// Only a workflow with stored approvals can have one that still counts; telling which do
// needs the whole run, so only such a workflow is loaded whole.
ApiResult<Json> graph_approvals(base::SqliteConnection& db, const GraphWorkflow& workflow,
                                base::Executor& executor) {
  TP_TRY_ASSIGN(const std::int64_t stored,
                sql::integer(db,
                             "SELECT EXISTS(SELECT 1 FROM decision_approvals WHERE "
                             "workflow_id=?1)",
                             workflow.id));
  // An empty object lets the caller look up any indicator id and find no approval, without a
  // separate case.
  if (stored == 0) return Json(Json::Object{});
  TP_TRY_ASSIGN(const SharedWorkflow whole, load_shared_workflow(db, workflow.id, executor));
  return current_decision_approvals(db, whole);
}

// The size in bytes of the text in `column` of the workflow row `rowid`, from the row's header
// alone: SQLite's blob handle takes the size from the header and reads none of the value.
ApiResult<std::int64_t> stored_value_bytes(base::SqliteConnection& db, const char* column,
                                           std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  // Opening fails when the column holds NULL, so callers must skip such columns. On failure the
  // handle stays null, which sqlite3_blob_close accepts, so one close serves both outcomes.
  const int code = sqlite3_blob_open(db.handle(), "main", "workflows", column, rowid, 0, &blob);
  const std::int64_t bytes = code == SQLITE_OK ? sqlite3_blob_bytes(blob) : -1;
  sqlite3_blob_close(blob);
  if (bytes < 0) return ApiError::internal();
  return bytes;
}

// Measures the record by writing it out. The writer puts the members in another order than
// graph_node_value does, but the same members give the same length.
std::size_t compact_size(const GraphNode& node) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  write_graph_node(w, node);
  return out.size();
}

std::size_t compact_size(const GraphEdge& edge) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  write_graph_edge(w, edge);
  return out.size();
}

// The compact text of a list of `count` items of `item_bytes` in all: brackets and commas.
std::size_t list_size(std::size_t count, std::size_t item_bytes) {
  // Three items of 10 bytes each take 2 + 30 + 2 = 34 bytes, and an empty list takes 2.
  return 2 + item_bytes + (count > 0 ? count - 1 : 0);
}

// The measure of a record that is being removed, forgotten with it (the key views its id).
std::size_t take(std::map<std::string_view, std::size_t>& sizes, std::string_view id) {
  // There is no test for a missing id, so callers must pass one that was measured and not yet
  // taken. Call this before erasing the record from the builder, because the key here points into
  // the builder's own key.
  auto found = sizes.find(id);
  const std::size_t bytes = found->second;
  sizes.erase(found);
  return bytes;
}

// Removes about a fifth of the shown indicators, greatest node ids first, with what depended
// only on them, until the two lists fit the bound. True when a cut was made.
bool cut_to_size(GraphBuilder& builder) {
  // A record never changes once the scan is done, so each is measured once.
  std::map<std::string_view, std::size_t> node_bytes;
  std::size_t nodes_total = 0;
  for (const auto& [id, node] : builder.node_map) {
    nodes_total += node_bytes[id] = compact_size(node);
  }
  std::map<std::string_view, std::size_t> edge_bytes;
  std::size_t edges_total = 0;
  for (const auto& [id, edge] : builder.edge_map) {
    edges_total += edge_bytes[id] = compact_size(edge);
  }
  bool cut_made = false;
  for (;;) {
    const std::size_t size = list_size(builder.node_map.size(), nodes_total) +
                             list_size(builder.edge_map.size(), edges_total);
    if (size < kGraphAnswerBound) return cut_made;
    // At least one indicator goes in each round, so the loop makes progress. With 12 shown, 2 are
    // cut, and with 3 shown, 1 is.
    const std::size_t cut = std::max<std::size_t>(1, builder.shown_indicator_ids.size() / 5);
    std::vector<std::string> selected;
    for (auto it = builder.node_map.rbegin(); it != builder.node_map.rend(); ++it) {
      if (selected.size() == cut) break;
      if (it->second.kind == "ioc") selected.push_back(it->first);
    }
    // With no indicator left there is nothing more to select, and the loop must end here.
    if (selected.empty()) return cut_made;
    for (const std::string& id : selected) {
      auto node = builder.node_map.find(id);
      // The shown set has to follow the nodes, because the omitted count is later taken as matched
      // less shown.
      if (node->second.indicator_id) builder.shown_indicator_ids.erase(*node->second.indicator_id);
      nodes_total -= take(node_bytes, node->first);
      builder.node_map.erase(node);
    }
    // Collects the ends of the edges that stay. The views point into those edges, which are not
    // erased again before the node pass below has used them.
    std::set<std::string_view> ends;
    for (auto it = builder.edge_map.begin(); it != builder.edge_map.end();) {
      const GraphEdge& edge = it->second;
      if (!builder.node_map.contains(edge.source) || !builder.node_map.contains(edge.target)) {
        edges_total -= take(edge_bytes, it->first);
        ++builder.omitted_edge_count;
        it = builder.edge_map.erase(it);
      } else {
        ends.insert(edge.source);
        ends.insert(edge.target);
        ++it;
      }
    }
    // A host named by a removed URL alone has no edge left and goes too. A host that another
    // remaining indicator names still has an edge and stays.
    for (auto it = builder.node_map.begin(); it != builder.node_map.end();) {
      if (it->second.kind != "ioc" && !ends.contains(it->first)) {
        nodes_total -= take(node_bytes, it->first);
        it = builder.node_map.erase(it);
      } else {
        ++it;
      }
    }
    cut_made = true;
  }
}

// Stops at zero because the values are unsigned: 3 less 5 gives 0, not a huge wrapped number.
std::uint64_t difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ApiResult<void> check_graph_query(const api::GraphQuery& query) {
  if (query.workflow_id) TP_TRY_STATUS(require_workflow_id(*query.workflow_id));
  // The limit counts Unicode characters, not bytes, and is applied before trimming, so surrounding
  // blanks count as well.
  if (query.q && base::utf8_count_scalars(*query.q) > kGraphSearchMaxChars) {
    return ApiError::invalid_request("Graph search is limited to 256 characters.");
  }
  return {};
}

// The kind is searched too, so "url" finds every indicator of that kind whatever its value.
bool graph_search_matches(std::string_view search, const GraphIndicator& indicator) {
  if (search.empty()) return true;
  return base::unicode_lower(indicator.value).find(search) != std::string::npos ||
         indicator.id.find(search) != std::string::npos ||
         indicator.kind.find(search) != std::string::npos;
}

ApiResult<Json> build_graph_response(base::SqliteConnection& db, const api::GraphQuery& query,
                                     const base::Clock& clock, base::Executor& executor) {
  TP_TRY_ASSIGN(const std::optional<std::int64_t> revision,
                room_workflow_revision(db, query.workflow_id));
  // Counts all workflows the query covers, without the listing's limit. With 80 covered, 50 listed
  // and 47 loaded, the answer reports 33 as not scanned.
  TP_TRY_ASSIGN(const std::int64_t covered,
                sql::integer(db, "SELECT COUNT(*) FROM workflows WHERE (?1 IS NULL OR id=?1)",
                             query.workflow_id));
  // The stored size of each candidate comes from its row's header: measured with `length`, the
  // listing would read every candidate's stored run through its chain of overflow pages, twice
  // the bytes the scan itself reads. The recency index keeps the ordering off those pages too.
  struct Listed {
    std::int64_t rowid = 0;
    std::string id;
    bool has_run = false;
  };
  std::vector<Listed> listed;
  {
    TP_TRY_ASSIGN(auto list, sql::query(db,
                                        "SELECT rowid,id,typeof(run_json)<>'null' FROM workflows "
                                        "WHERE (?1 IS NULL OR id=?1) ORDER BY updated_at DESC,id "
                                        "LIMIT ?2",
                                        query.workflow_id, kGraphScannedWorkflows));
    for (;;) {
      TP_TRY_ASSIGN(const bool row, sql::step(list));
      if (!row) break;
      TP_TRY_ASSIGN(const std::int64_t rowid, sql::integer_at(list, 0));
      TP_TRY_ASSIGN(std::string id, sql::text_at(list, 1));
      TP_TRY_ASSIGN(const std::int64_t has_run, sql::integer_at(list, 2));
      listed.push_back({rowid, std::move(id), has_run != 0});
    }
  }
  std::vector<Candidate> candidates;
  candidates.reserve(listed.size());
  for (Listed& row : listed) {
    std::int64_t bytes = 0;
    for (const char* column : {"config_json", "run_json", "actors_json"}) {
      // A NULL run cannot be opened as a blob and would turn the whole answer into an error. It
      // counts as zero bytes instead.
      if (!row.has_run && std::string_view(column) == "run_json") continue;
      TP_TRY_ASSIGN(const std::int64_t measured, stored_value_bytes(db, column, row.rowid));
      bytes += measured;
    }
    candidates.push_back({std::move(row.id), static_cast<std::uint64_t>(bytes)});
  }

  // graph_search_matches expects this trimmed, lower-cased form. A search of blanks becomes empty
  // and matches everything.
  const std::string search = query.q ? base::unicode_lower(base::trim(*query.q)) : std::string();
  // A limit of 10 is raised to 25, one of 9000 is lowered to 500, and a missing one becomes 250.
  const std::uint64_t node_limit =
      query.limit ? std::clamp(*query.limit, kGraphMinNodes, kGraphMaxNodes) : kGraphDefaultNodes;
  GraphBuilder builder(node_limit);

  std::uint64_t used = 0;
  std::uint64_t scanned = 0;
  for (const Candidate& candidate : candidates) {
    const std::uint64_t room = difference(kGraphScanBudgetBytes, used);
    // Skips this workflow but goes on, since a smaller, older one may still fit. With 60 MiB of
    // the 64 used, a 10 MiB workflow is passed over and a 3 MiB one after it is loaded.
    if (candidate.stored_bytes > room) continue;
    TP_TRY_ASSIGN(const GraphWorkflow workflow, load_graph_workflow(db, candidate.id));
    used += candidate.stored_bytes;
    ++scanned;
    std::vector<const GraphIndicator*> matching;
    if (workflow.has_run) {
      for (const GraphIndicator& indicator : workflow.indicators) {
        if (graph_search_matches(search, indicator)) matching.push_back(&indicator);
      }
    }
    if (matching.empty()) {
      // Without a search, a workflow with no indicators still appears as a node of its own. Under
      // a search it matched nothing and is left out.
      if (search.empty()) graph_workflow_node(builder, workflow);
      continue;
    }
    // Asked only once something matched, because it may load the whole workflow. The indicator and
    // approval pointers used below refer to `workflow` and `approvals`, so both must live through
    // the inner loop.
    TP_TRY_ASSIGN(const Json approvals, graph_approvals(db, workflow, executor));
    for (const GraphIndicator* indicator : matching) {
      const Json* approval = approvals.find(indicator->id);
      TP_TRY_STATUS(build_ioc_graph(builder, db, workflow, *indicator, approval));
    }
  }

  const bool limited = cut_to_size(builder);

  // These are sets of ids, so an indicator found in three workflows counts once. The node limit
  // and the size cut both show up as matched ids that are not shown.
  const std::uint64_t matched = builder.matched_indicator_ids.size();
  const std::uint64_t shown = builder.shown_indicator_ids.size();
  const std::uint64_t not_scanned = difference(static_cast<std::uint64_t>(covered), scanned);
  const std::uint64_t omitted_iocs = difference(matched, shown);

  Json counts{Json::Object{}};
  counts.set("edges", Json(std::uint64_t{builder.edge_map.size()}));
  counts.set("matched_iocs", Json(matched));
  counts.set("nodes", Json(std::uint64_t{builder.node_map.size()}));
  counts.set("scanned_workflows", Json(scanned));
  counts.set("shown_iocs", Json(shown));
  Json truncation{Json::Object{}};
  truncation.set("omitted_edges", Json(builder.omitted_edge_count));
  truncation.set("omitted_iocs", Json(omitted_iocs));
  truncation.set("response_bytes_limited", Json(limited));
  truncation.set("workflows_not_scanned", Json(not_scanned));

  Json nodes{Json::Array{}};
  nodes.as_array().reserve(builder.node_map.size());
  // Moving empties the builder's records, so nothing below may read their contents. The map order
  // makes the list sorted by id.
  for (auto& [id, node] : builder.node_map) nodes.push_back(graph_node_value(std::move(node)));
  Json edges{Json::Array{}};
  edges.as_array().reserve(builder.edge_map.size());
  for (auto& [id, edge] : builder.edge_map) edges.push_back(graph_edge_value(std::move(edge)));

  Json out{Json::Object{}};
  out.set("counts", std::move(counts));
  out.set("edges", std::move(edges));
  out.set("generated_at", base::now_rfc3339(clock));
  out.set("nodes", std::move(nodes));
  out.set("notice", kGraphNotice);
  // The size cut needs no term of its own: it removes at least one shown indicator, which already
  // makes omitted_iocs positive.
  out.set("truncated", Json(omitted_iocs > 0 || builder.omitted_edge_count > 0 || not_scanned > 0));
  out.set("truncation", std::move(truncation));
  out.set("workflow_id", query.workflow_id ? Json(*query.workflow_id) : Json(nullptr));
  out.set("workflow_revision", revision ? Json::integer(*revision) : Json(nullptr));
  return out;
}

}  // namespace tallyport::server
