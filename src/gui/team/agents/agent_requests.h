#pragma once

// The requests of the AI agents: the agent list, saving an agent's settings, a new worker token
// for an external agent, and cancelling or retrying an agent's job.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "gui/team/http/team_call.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::gui {

// GET /api/agents.
struct ListAgents {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/agents for a new agent, PUT /api/agents/{id} for a known one, with the checked
// settings.
struct SaveAgent {
  std::optional<std::string> agent_id;
  base::json::Value body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/users/{id}/rotate for an external agent: its new worker token is shown once.
struct ResetWorkerToken {
  std::string agent_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/agent-jobs/{id}/cancel or /retry, against the attempt the job was seen at.
struct ActOnAgentJob {
  std::int64_t job_id = 0;
  std::string action;  // "cancel" or "retry"
  server::api::AttemptRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

void request_agents(TeamState& state);

}  // namespace tallyport::gui
