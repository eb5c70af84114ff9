#pragma once

// The requests of the shared review: preparing a complete snapshot, the decisions on the
// selection (keep, exclude, mark pending), renewing its validity and the optional independent
// verification. Each answer is the workflow's new detail.

#include <string>

#include "base/json/value.h"
#include "gui/team/http/team_call.h"
#include "server/api/workflow_bodies.h"

namespace tallyport::gui {

// POST /api/workflows/{id}/prepare with the staged snapshots.
struct PrepareSnapshot {
  std::string workflow_id;
  base::json::Value body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/decisions.
struct DecideIndicators {
  std::string workflow_id;
  server::api::DecisionRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/renew.
struct RenewIndicators {
  std::string workflow_id;
  server::api::RenewRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/verify: a second member's verification of completed decisions.
struct VerifyDecisions {
  std::string workflow_id;
  server::api::VerifyRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

}  // namespace tallyport::gui
