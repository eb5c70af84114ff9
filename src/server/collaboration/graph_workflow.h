#pragma once

// Shared workflows as the relationship graph reads them: the workflow's name and revision, who
// made each current decision, and of its current run only the indicators with their decisions.
// The graph scans up to 50 stored runs per request, most of whose text (source snapshots,
// findings, lifecycles) it never shows, so it reads the stored text for these members alone and
// leaves each indicator's observations unread until its node is shown.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// One observation of an indicator, as far as the graph shows it.
struct GraphObservation {
  std::string source_name;
  std::string source_sha256;
  std::string location;
  std::string raw;
  std::string context;
};

// One indicator of a workflow's current run.
struct GraphIndicator {
  std::string id;
  std::string kind;  // the `IndicatorKind` text
  std::string value;
  std::string state;  // the `DecisionState` text
  std::string reason;
  std::string updated_at;
  // The stored JSON array of its observations, inside its workflow's `run_text`.
  std::string_view observations_json;
};

struct GraphWorkflow {
  std::string id;
  std::string name;
  std::int64_t revision = 1;
  bool has_run = false;
  // Indicator id to the member who recorded its current decision.
  std::map<std::string, std::string> decision_actors;
  // The indicators of the current run's review, in stored order.
  std::vector<GraphIndicator> indicators;
  // The stored run the indicators point into; held apart so that moving the workflow keeps
  // those views valid.
  std::shared_ptr<const std::string> run_text;
};

// The row of `id`: 404 without one, 500 when a column has the wrong type or a stored text does
// not read.
api::ApiResult<GraphWorkflow> load_graph_workflow(base::SqliteConnection& db, std::string_view id);

// The observations of an indicator of the workflow `workflow_id` in stored order; 500 when their
// stored text does not read.
api::ApiResult<std::vector<GraphObservation>> graph_observations(std::string_view workflow_id,
                                                                 const GraphIndicator& indicator);

}  // namespace tallyport::server
