#pragma once

// The graph endpoint's answer: the relationship graph of one workflow, or of the most recently
// updated workflows, within a scan budget of stored JSON, narrowed by a search, cut down to the
// answer-size bound, with every omission counted.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/executor.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/api/query.h"
#include "server/collaboration/graph_workflow.h"

namespace tallyport::server {

inline constexpr std::int64_t kGraphScannedWorkflows = 50;
inline constexpr std::uint64_t kGraphScanBudgetBytes = 67'108'864;
// The node and edge lists together stay below this (6 MiB less 4 KiB, plus one).
inline constexpr std::size_t kGraphAnswerBound = 6'287'361;
inline constexpr std::size_t kGraphSearchMaxChars = 256;
inline constexpr std::uint64_t kGraphDefaultNodes = 250;
inline constexpr std::uint64_t kGraphMinNodes = 25;
inline constexpr std::uint64_t kGraphMaxNodes = 500;

inline constexpr std::string_view kGraphNotice =
    "Edges describe saved source evidence, shared normalized IOCs, current review attribution, "
    "and syntactic URL/email components. Derived hosts are labelled; no remote enrichment or "
    "infrastructure ownership is inferred.";

// The request checks of the handler: the workflow id's form and the search's length.
api::ApiResult<void> check_graph_query(const api::GraphQuery& query);

// Whether an indicator matches `search` (already trimmed and lower-cased; empty matches all).
bool graph_search_matches(std::string_view search, const GraphIndicator& indicator);

// The `Graph` answer; runs under the store lock. `executor` is where a workflow with stored
// approvals is checked, to tell which approvals still count.
api::ApiResult<base::json::Value> build_graph_response(base::SqliteConnection& db,
                                                       const api::GraphQuery& query,
                                                       const base::Clock& clock,
                                                       base::Executor& executor);

}  // namespace tallyport::server
