/*
 * Builds the graph one indicator of one workflow at a time. build_ioc_graph makes or finds the
 * indicator's node, merges the workflow's decision and occurrences into it, and then adds the
 * neighbouring workflow, source, member and host nodes with their edges. Additions go through
 * graph_add_node and graph_add_edge, which share the builder's maps, so a record met again is
 * reused and the limits hold in one place. A node has to be offered before its edges, because an
 * edge with a missing end is counted as omitted and not stored.
 */
#include "server/collaboration/graph_builder.h"

#include <algorithm>
#include <utility>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "model/enums.h"
#include "server/store/accounts.h"

namespace tallyport::server {

namespace json = base::json;
using Json = json::Value;
using api::ApiError;
using api::ApiResult;

namespace {

// Absent text becomes JSON null, so the key stays present in the answer.
Json optional_label(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

void write_optional(json::JsonWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// The text under `key` of an approval, or null when absent or not text.
Json approval_text(const Json* approval, std::string_view key) {
  if (approval == nullptr) return Json(nullptr);
  const Json* value = approval->find(key);
  if (value == nullptr || !value->is_string()) return Json(nullptr);
  return *value;
}

// The zero bytes keep the parts apart: without them "ab" followed by "c" would hash like "a"
// followed by "bc". The workflow id is part of the text, so the same source in two workflows gives
// two nodes.
std::string source_node_id(const std::string& workflow_id, const GraphObservation& o) {
  std::string text = workflow_id;
  text += '\0';
  text += o.source_name;
  text += '\0';
  text += o.source_sha256;
  return "source:" + base::sha256_hex(text);
}

// A null `workflow_id` is passed for entries listed on an edge, whose evidence already names the
// source. Entries on an indicator's node come from several workflows, so each must carry its own
// workflow and source.
Json occurrence(const GraphObservation& o, const std::string* workflow_id) {
  Json out{Json::Object{}};
  if (workflow_id != nullptr) {
    out.set("workflow_id", *workflow_id);
    out.set("source_name", o.source_name);
    out.set("source_sha256", o.source_sha256);
  }
  out.set("location", o.location);
  out.set("raw", truncate_with_ellipsis(o.raw, kGraphRawChars));
  out.set("context", truncate_with_ellipsis(o.context, kGraphContextChars));
  return out;
}

std::optional<GraphHost> email_host(std::string_view value) {
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at + 1 == value.size()) return std::nullopt;
  return GraphHost{base::ascii_lower(value.substr(at + 1)), "email_domain", "Email domain"};
}

}  // namespace

// Takes the node by value so that the caller can move a finished record in. The members must stay
// the same as those in write_graph_node, by which cut_to_size measures the answer.
Json graph_node_value(GraphNode node) {
  Json out{Json::Object{}};
  out.set("details", std::move(node.details));
  out.set("id", std::move(node.id));
  out.set("indicator_id", optional_label(node.indicator_id));
  out.set("indicator_kind", optional_label(node.indicator_kind));
  out.set("kind", std::move(node.kind));
  out.set("label", std::move(node.label));
  out.set("state", optional_label(node.state));
  out.set("workflow_id", optional_label(node.workflow_id));
  return out;
}

// The counterpart of write_graph_edge: a member added to one has to be added to the other, or the
// measured size no longer matches what is sent.
Json graph_edge_value(GraphEdge edge) {
  Json out{Json::Object{}};
  out.set("evidence", std::move(edge.evidence));
  out.set("id", std::move(edge.id));
  out.set("kind", std::move(edge.kind));
  out.set("label", std::move(edge.label));
  out.set("source", std::move(edge.source));
  out.set("target", std::move(edge.target));
  out.set("workflow_id", optional_label(edge.workflow_id));
  return out;
}

// Writes straight to text without building a JSON value first, which keeps measuring each node
// cheap.
void write_graph_node(json::JsonWriter& w, const GraphNode& node) {
  w.begin_object();
  w.key("id");
  w.string(node.id);
  w.key("kind");
  w.string(node.kind);
  w.key("label");
  w.string(node.label);
  w.key("indicator_id");
  write_optional(w, node.indicator_id);
  w.key("indicator_kind");
  write_optional(w, node.indicator_kind);
  w.key("workflow_id");
  write_optional(w, node.workflow_id);
  w.key("state");
  write_optional(w, node.state);
  w.key("details");
  w.value(node.details);
  w.end_object();
}

void write_graph_edge(json::JsonWriter& w, const GraphEdge& edge) {
  w.begin_object();
  w.key("id");
  w.string(edge.id);
  w.key("source");
  w.string(edge.source);
  w.key("target");
  w.string(edge.target);
  w.key("kind");
  w.string(edge.kind);
  w.key("label");
  w.string(edge.label);
  w.key("workflow_id");
  write_optional(w, edge.workflow_id);
  w.key("evidence");
  w.value(edge.evidence);
  w.end_object();
}

// True means that a node with this id is in the graph, whether it was added now or earlier. A node
// that exists keeps its first contents, and the one offered is dropped.
bool graph_add_node(GraphBuilder& builder, GraphNode node) {
  // Tested before the limit, so a full graph still answers true for a node it already holds.
  if (builder.node_map.contains(node.id)) return true;
  if (builder.node_map.size() >= builder.node_limit) return false;
  std::string id = node.id;
  builder.node_map.emplace(std::move(id), std::move(node));
  return true;
}

// An edge is identified by workflow, source, kind and target. The label and the evidence are not
// part of it, so offering the same relation again in one workflow keeps the first evidence, while
// the same relation in another workflow is an edge of its own.
void graph_add_edge(GraphBuilder& builder, const std::string& source, const std::string& target,
                    std::string_view kind, std::string_view label, const std::string& workflow_id,
                    Json evidence) {
  std::string identity = workflow_id;
  identity += '\0';
  identity += source;
  identity += '\0';
  identity += kind;
  identity += '\0';
  identity += target;
  std::string id = base::sha256_hex(identity);
  // The id is remembered before the limits are tested, so an edge that is refused and then offered
  // again counts as omitted once.
  if (!builder.seen_edge_ids.insert(id).second) return;
  // An end is missing when the node limit refused its node.
  if (!builder.node_map.contains(source) || !builder.node_map.contains(target) ||
      builder.edge_map.size() >= kGraphEdgeLimit) {
    ++builder.omitted_edge_count;
    return;
  }
  GraphEdge edge{
      id, source, target, std::string(kind), std::string(label), workflow_id, std::move(evidence)};
  builder.edge_map.emplace(std::move(id), std::move(edge));
}

void graph_workflow_node(GraphBuilder& builder, const GraphWorkflow& workflow) {
  const std::string id = "workflow:" + workflow.id;
  // Built only when it can be added: this is offered once per indicator.
  if (!builder.node_map.contains(id) && builder.node_map.size() >= builder.node_limit) return;
  GraphNode node{id, "workflow", workflow.name, std::nullopt, std::nullopt, workflow.id};
  node.details.set("revision", Json::integer(workflow.revision));
  // Counts all indicators of the workflow, not just those that match the search or are shown.
  node.details.set("indicator_count", Json(std::uint64_t{workflow.indicators.size()}));
  graph_add_node(builder, std::move(node));
}

// Answers from the builder's cache when it can, so a member who decided on hundreds of indicators
// is read from the database once per graph.
ApiResult<std::optional<api::User>> load_graph_member(GraphBuilder& builder,
                                                      base::SqliteConnection& db,
                                                      const std::string& user_id) {
  if (auto cached = builder.member_cache.find(user_id); cached != builder.member_cache.end()) {
    return cached->second;
  }
  auto row = query_user_row(
      db, "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE id=?1", user_id);
  // A failed query is returned as an error and is not cached. A query that works is cached with
  // whatever it found, including no member.
  if (!row) return ApiError::internal(row.error());
  builder.member_cache.emplace(user_id, *row);
  return std::move(*row);
}

// A revoked member still gets a node, with the time of revocation in its details, so older
// decisions keep their attribution.
void graph_member_node(GraphBuilder& builder, const api::User& user) {
  GraphNode node{"member:" + user.id, "member", user.name};
  node.details.set("user_id", user.id);
  node.details.set("role", model::as_text(user.role));
  node.details.set("revoked_at", optional_label(user.revoked_at));
  graph_add_node(builder, std::move(node));
}

// Lower-casing makes URLs that differ only in the case of their host share one host node.
std::optional<GraphHost> graph_url_host(const base::Url& url) {
  if (!url.host) return std::nullopt;
  return GraphHost{base::ascii_lower(url.host_text()), "url_host", "URL host"};
}

// Keeps at most `count` characters and adds an ellipsis when something was cut. With a count of 3,
// "abcdef" becomes "abc…" and "abc" stays as it is. `pos` moves by whole characters, so a
// multi-byte one is not split.
std::string truncate_with_ellipsis(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (pos >= text.size()) return std::string(text);
    base::utf8_next(text, pos);
  }
  // Reached after exactly `count` characters. If the text ends here nothing was cut, so no
  // ellipsis is added.
  if (pos >= text.size()) return std::string(text);
  std::string out(text.substr(0, pos));
  out += "\u2026";
  return out;
}

namespace {

// Adds the indicator's node unless the node limit refuses it, and answers the node's id; none
// when it is left out. A new node the limit refuses is not built at all: most indicators of a
// large scan are. An indicator's node is in the graph exactly when its id is among the shown
// ones, which tells so without building the node's id.
std::optional<std::string> shown_ioc_node(GraphBuilder& builder, const GraphIndicator& indicator) {
  if (!builder.shown_indicator_ids.contains(indicator.id) &&
      builder.node_map.size() >= builder.node_limit) {
    return std::nullopt;
  }
  std::string ioc_id = "ioc:" + indicator.id;
  // The test above leaves room for one more node whenever the indicator is new, so the add below
  // cannot be refused and its answer is not checked.
  if (!builder.node_map.contains(ioc_id)) {
    GraphNode node{ioc_id,         "ioc",        indicator.value, indicator.id,
                   indicator.kind, std::nullopt, indicator.state};
    // These four entries must exist from the start. record_ioc_workflow appends to them for each
    // workflow and fails when one of the lists is missing.
    node.details.set("workflow_ids", Json::Array{});
    node.details.set("occurrence_count", Json(std::uint64_t{0}));
    node.details.set("occurrences", Json::Array{});
    node.details.set("decisions", Json::Array{});
    graph_add_node(builder, std::move(node));
  }
  // Repeating the insert is harmless, and it keeps the shown set in step with the nodes.
  builder.shown_indicator_ids.insert(indicator.id);
  return ioc_id;
}

// The workflow's decision on the indicator, as the node's details list it.
Json ioc_decision(const GraphWorkflow& workflow, const GraphIndicator& indicator,
                  const std::optional<std::string>& actor_id, const std::optional<api::User>& actor,
                  const Json* approval) {
  Json decision{Json::Object{}};
  decision.set("workflow_id", workflow.id);
  // This is the state in this one workflow, which stays readable here even when the node as a
  // whole says "mixed".
  decision.set("state", indicator.state);
  decision.set("reason", indicator.reason);
  decision.set("updated_at", indicator.updated_at);
  decision.set("actor_id", optional_label(actor_id));
  decision.set("actor_name", actor ? Json(actor->name) : Json(nullptr));
  decision.set("verifier_id", approval_text(approval, "verifier_id"));
  decision.set("verifier_name", approval_text(approval, "verifier_name"));
  decision.set("verified_at", approval_text(approval, "approved_at"));
  return decision;
}

// The workflow, its decision and its first occurrences, added to the indicator's node.
ApiResult<void> record_ioc_workflow(GraphBuilder& builder, const std::string& ioc_id,
                                    const GraphWorkflow& workflow, const GraphIndicator& indicator,
                                    Json decision,
                                    const std::vector<GraphObservation>& observations) {
  auto held = builder.node_map.find(ioc_id);
  // shown_ioc_node must have put the node in the graph before this runs, so a missing one is an
  // internal error.
  if (held == builder.node_map.end()) return ApiError::internal();
  GraphNode& node = held->second;
  Json& details = node.details;
  Json* workflow_ids = details.find("workflow_ids") ? &details["workflow_ids"] : nullptr;
  Json* decisions = details.find("decisions") ? &details["decisions"] : nullptr;
  Json* occurrences = details.find("occurrences") ? &details["occurrences"] : nullptr;
  if (!workflow_ids || !workflow_ids->is_array() || !decisions || !decisions->is_array() ||
      !occurrences || !occurrences->is_array()) {
    return ApiError::internal();
  }
  // The node starts with the state of the first workflow. A later workflow that agrees leaves it
  // alone, and one that differs makes it "mixed". From then on it stays mixed, even if further
  // workflows agree with the first.
  if (node.state != indicator.state) node.state = "mixed";
  workflow_ids->push_back(Json(workflow.id));
  decisions->push_back(std::move(decision));
  const Json* count = details.find("occurrence_count");
  const std::uint64_t before = count && count->is_u64() ? count->as_u64() : 0;
  // Counts all observations, while the list below stops at its limit. With 3 counted before and 4
  // new ones the count is 7, however many of them are listed.
  details.set("occurrence_count", Json(before + observations.size()));
  for (const GraphObservation& o : observations) {
    if (details["occurrences"].as_array().size() >= kGraphNodeOccurrences) break;
    details["occurrences"].push_back(occurrence(o, &workflow.id));
  }
  return {};
}

// A node for each source the indicator was observed in, grouped by (source name, source
// SHA-256) in byte order, each group in stored order, with its edges to the indicator and to the
// workflow.
void ioc_source_edges(GraphBuilder& builder, const std::string& ioc_id,
                      const std::string& workflow_node, const GraphWorkflow& workflow,
                      const std::vector<GraphObservation>& observations) {
  // The groups hold pointers into `observations`, which must outlive this map.
  std::map<std::pair<std::string, std::string>, std::vector<const GraphObservation*>> groups;
  for (const GraphObservation& o : observations) {
    groups[{o.source_name, o.source_sha256}].push_back(&o);
  }
  for (const auto& [source, members] : groups) {
    // A group exists only because an observation was put into it, so front() is there to read.
    const std::string source_id = source_node_id(workflow.id, *members.front());
    GraphNode node_of_source{source_id,    "source",     source.first,
                             std::nullopt, std::nullopt, workflow.id};
    node_of_source.details.set("name", source.first);
    node_of_source.details.set("sha256", source.second);
    // Offered before the two edges that touch it. If the node limit refuses it, both of them are
    // counted as omitted.
    graph_add_node(builder, std::move(node_of_source));

    Json seen{Json::Array{}};
    for (std::size_t i = 0; i < members.size() && i < kGraphEdgeOccurrences; ++i) {
      seen.push_back(occurrence(*members[i], nullptr));
    }
    Json observed{Json::Object{}};
    observed.set("source_name", source.first);
    observed.set("source_sha256", source.second);
    // The full size of the group, which may be larger than the number of occurrences listed with
    // it.
    observed.set("occurrence_count", Json(std::uint64_t{members.size()}));
    observed.set("occurrences", std::move(seen));
    graph_add_edge(builder, ioc_id, source_id, "observed_in", "Observed in source", workflow.id,
                   std::move(observed));
    Json of{Json::Object{}};
    of.set("source_name", source.first);
    of.set("source_sha256", source.second);
    // Each indicator seen in this source offers this same edge again, and graph_add_edge keeps the
    // first one.
    graph_add_edge(builder, source_id, workflow_node, "source_of", "Source snapshot for",
                   workflow.id, std::move(of));
  }
}

// The member who decided and the one who verified, each with its edge from the indicator.
ApiResult<void> ioc_member_edges(GraphBuilder& builder, base::SqliteConnection& db,
                                 const std::string& ioc_id, const GraphWorkflow& workflow,
                                 const GraphIndicator& indicator,
                                 const std::optional<api::User>& actor, const Json* approval) {
  // There is no actor when the workflow records none for the indicator or when the member was not
  // found. The indicator then gets no reviewer edge.
  if (actor) {
    graph_member_node(builder, *actor);
    Json evidence{Json::Object{}};
    evidence.set("state", indicator.state);
    evidence.set("reason", indicator.reason);
    evidence.set("updated_at", indicator.updated_at);
    evidence.set("actor_id", actor->id);
    graph_add_edge(builder, ioc_id, "member:" + actor->id, "reviewed_by", "Reviewed by",
                   workflow.id, std::move(evidence));
  }
  if (approval == nullptr) return {};
  const Json verifier_id = approval_text(approval, "verifier_id");
  // An approval without a text verifier id adds nothing and is not an error.
  if (!verifier_id.is_string()) return {};
  TP_TRY_ASSIGN(const std::optional<api::User> verifier,
                load_graph_member(builder, db, verifier_id.as_string()));
  if (verifier) {
    graph_member_node(builder, *verifier);
    Json evidence{Json::Object{}};
    evidence.set("verifier_id", verifier->id);
    evidence.set("approved_at", approval_text(approval, "approved_at"));
    evidence.set("decision_hash", approval_text(approval, "decision_hash"));
    // The kind is part of an edge's identity, so a member who both reviewed and verified has one
    // node with two edges from the indicator.
    graph_add_edge(builder, ioc_id, "member:" + verifier->id, "verified_by", "Verified by",
                   workflow.id, std::move(evidence));
  }
  return {};
}

// The host a URL or an e-mail address names, as a derived node with its edge.
void ioc_host_edge(GraphBuilder& builder, const std::string& ioc_id, const GraphWorkflow& workflow,
                   const GraphIndicator& indicator) {
  // Stays empty for other kinds of indicator, for a URL that does not parse or has no host, and
  // for an address without a domain.
  std::optional<GraphHost> host;
  if (indicator.kind == "url") {
    if (auto url = base::parse_url(indicator.value)) host = graph_url_host(*url);
  } else if (indicator.kind == "email") {
    host = email_host(indicator.value);
  }
  if (!host) return;
  // The id depends on the host text alone, so a URL at example.org and an address at example.org
  // meet in one node. That node keeps the derivation of whichever came first, while each edge has
  // its own.
  const std::string host_id = "host:" + base::sha256_hex(host->host);
  GraphNode node_of_host{host_id, "host", host->host};
  // These flags tell a reader of the graph that the host was worked out from the indicator's value
  // and was not itself seen in a source.
  node_of_host.details.set("derived", true);
  node_of_host.details.set("observed", false);
  node_of_host.details.set("value", host->host);
  node_of_host.details.set("derivation", host->derivation);
  graph_add_node(builder, std::move(node_of_host));
  Json evidence{Json::Object{}};
  evidence.set("derived", true);
  evidence.set("source_value", indicator.value);
  evidence.set("component", host->host);
  graph_add_edge(builder, ioc_id, host_id, host->derivation, host->label, workflow.id,
                 std::move(evidence));
}

}  // namespace

ApiResult<void> build_ioc_graph(GraphBuilder& builder, base::SqliteConnection& db,
                                const GraphWorkflow& workflow, const GraphIndicator& indicator,
                                const Json* approval) {
  // Recorded before the node limit is asked, so an indicator that is refused still counts as
  // matched and shows up as omitted.
  builder.matched_indicator_ids.insert(indicator.id);
  const std::optional<std::string> shown = shown_ioc_node(builder, indicator);
  // A refused indicator is not an error. It also brings in no workflow, source, member or host,
  // which would otherwise stand in the graph without it.
  if (!shown) return {};
  const std::string& ioc_id = *shown;

  std::optional<std::string> actor_id;
  std::optional<api::User> actor;
  if (auto found = workflow.decision_actors.find(indicator.id);
      found != workflow.decision_actors.end()) {
    // The id is kept even if no such member is found, so the decision then has an actor id with a
    // null name.
    actor_id = found->second;
    TP_TRY_ASSIGN(actor, load_graph_member(builder, db, found->second));
  }
  Json decision = ioc_decision(workflow, indicator, actor_id, actor, approval);
  TP_TRY_ASSIGN(const std::vector<GraphObservation> observations,
                graph_observations(workflow.id, indicator));
  // Each call appends to the node's lists and raises its count, so an indicator must be passed
  // once per workflow, or the workflow would be listed and its occurrences counted twice.
  TP_TRY_STATUS(
      record_ioc_workflow(builder, ioc_id, workflow, indicator, std::move(decision), observations));

  // Added before the edges below, since both the indicator and its sources point at this node.
  graph_workflow_node(builder, workflow);
  const std::string workflow_node = "workflow:" + workflow.id;
  {
    Json evidence{Json::Object{}};
    evidence.set("workflow_revision", Json::integer(workflow.revision));
    evidence.set("indicator_id", indicator.id);
    graph_add_edge(builder, ioc_id, workflow_node, "in_workflow", "In workflow", workflow.id,
                   std::move(evidence));
  }
  ioc_source_edges(builder, ioc_id, workflow_node, workflow, observations);
  TP_TRY_STATUS(ioc_member_edges(builder, db, ioc_id, workflow, indicator, actor, approval));
  // Comes last, so when the graph is nearly full the workflow, source and member nodes take the
  // remaining places before a derived host does.
  ioc_host_edge(builder, ioc_id, workflow, indicator);
  return {};
}

}  // namespace tallyport::server
