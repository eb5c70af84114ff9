#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "model/json_record.h"

namespace tallyport::model::graph {

// The relationship graph of one shared workflow as a team server answers it. Kinds, the
// ids edges name and the free-form values are not interpreted here; undeclared keys are
// skipped so that a newer server can add members.

struct Node {
  std::string id;
  std::string kind;
  std::string label;
  std::optional<std::string> indicator_id;
  std::optional<std::string> indicator_kind;
  std::optional<std::string> workflow_id;
  std::optional<std::string> state;
  base::json::Value details;

  static constexpr std::string_view kRecordName = "Node";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("kind"), s.kind);
    v(required("label"), s.label);
    v(nullable("indicator_id"), s.indicator_id);
    v(nullable("indicator_kind"), s.indicator_kind);
    v(nullable("workflow_id"), s.workflow_id);
    v(nullable("state"), s.state);
    v(defaulted("details"), s.details);
  }
  bool operator==(const Node&) const = default;
};

struct Edge {
  std::string id;
  std::string source;
  std::string target;
  std::string kind;
  std::string label;
  std::optional<std::string> workflow_id;
  base::json::Value evidence;

  static constexpr std::string_view kRecordName = "Edge";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("source"), s.source);
    v(required("target"), s.target);
    v(required("kind"), s.kind);
    v(required("label"), s.label);
    v(nullable("workflow_id"), s.workflow_id);
    v(defaulted("evidence"), s.evidence);
  }
  bool operator==(const Edge&) const = default;
};

struct Document {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  base::json::Value counts;
  bool truncated = false;
  base::json::Value truncation;
  std::string notice;
  std::optional<std::int64_t> workflow_revision;

  static constexpr std::string_view kRecordName = "Document";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(defaulted("nodes"), s.nodes);
    v(defaulted("edges"), s.edges);
    v(defaulted("counts"), s.counts);
    v(defaulted("truncated"), s.truncated);
    v(defaulted("truncation"), s.truncation);
    v(defaulted("notice"), s.notice);
    v(nullable("workflow_revision"), s.workflow_revision);
  }
  bool operator==(const Document&) const = default;
};

// What the client shows of a node's `details` and an edge's `evidence`, read once when a
// document is applied. Free-form on the wire, they are read leniently: a member of another type
// reads as empty, absent or 0, never as an unreadable graph.

// A decision on an indicator node, in one workflow.
struct DecisionFacts {
  std::string workflow_id;
  std::string state;
  std::string reason;
  std::string updated_at;
  std::optional<std::string> actor_name;
  std::optional<std::string> verifier_name;
  std::string verified_at;
  bool operator==(const DecisionFacts&) const = default;
};

// Where an indicator node was observed.
struct OccurrenceFacts {
  std::string source_name;
  std::string location;
  std::string workflow_id;
  std::string context;
  std::string source_sha256;
  bool operator==(const OccurrenceFacts&) const = default;
};

// The members of every kind's details: an indicator's observations and decisions, a source
// document's name and digest, a member's role, id and revocation, a workflow's revision and
// indicator count.
struct NodeFacts {
  std::uint64_t occurrence_count = 0;  // a non-negative integer, else 0
  std::vector<DecisionFacts> decisions;
  std::vector<OccurrenceFacts> occurrences;
  std::string name;
  std::string sha256;
  std::string role;
  std::string user_id;
  std::optional<std::string> revoked_at;
  std::int64_t revision = 0;  // an integer within the signed range, else 0
  std::uint64_t indicator_count = 0;
  bool operator==(const NodeFacts&) const = default;
};

NodeFacts read_node_facts(const base::json::Value& details);
// The texts of an edge's evidence shown under it, in this order: its reason, source name,
// update and approval times and component, each only where it is text.
std::vector<std::string> read_evidence_lines(const base::json::Value& evidence);

}  // namespace tallyport::model::graph

// Compiled once, in graph_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<graph::Node>;
extern template struct JsonCodec<graph::Edge>;
extern template struct JsonCodec<graph::Document>;
}  // namespace tallyport::model
