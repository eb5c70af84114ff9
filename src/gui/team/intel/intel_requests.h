#pragma once

// The requests of shared reputation intelligence: the workflow's stored report and the start
// of a lookup.

#include <chrono>
#include <string>

#include "gui/team/http/team_call.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::gui {

// While a lookup runs, its report is asked for again this often.
inline constexpr std::chrono::seconds kIntelPollInterval{2};

// GET /api/workflows/{id}/enrichment: the stored answer is replaced whole.
struct FetchIntel {
  std::string workflow_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/enrichment: the answer's job is kept and polled.
struct StartIntel {
  std::string workflow_id;
  server::api::StartEnrichment body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// Requests the current workflow's stored intelligence, when there is a workflow.
void request_intel(TeamState& state);

}  // namespace tallyport::gui
