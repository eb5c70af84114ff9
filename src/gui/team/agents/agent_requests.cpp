/*
 * Turns the agent actions into server calls and passes each answer to the function that updates
 * the state. In each type, call() builds the method, path and body from the fields alone, and
 * apply() only forwards the answer's value.
 */
#include "gui/team/agents/agent_requests.h"

#include <fmt/format.h>

#include "gui/team/agents/agent_form.h"
#include "gui/team/agents/agent_jobs_view.h"
#include "gui/team/agents/agents_view.h"
#include "gui/team/agents/worker_credentials.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"

namespace tallyport::gui {

TeamCall ListAgents::call() const { return {"GET", "/api/agents"}; }

void ListAgents::apply(TeamState& state, TeamAnswer answer) const {
  apply_agents_response(state, answer.value);
}

TeamCall SaveAgent::call() const {
  if (!agent_id) return {"POST", "/api/agents", body};
  // The id becomes part of the path, so it is encoded first.
  return {"PUT", "/api/agents/" + encode_path_id(*agent_id), body};
}

void SaveAgent::apply(TeamState& state, TeamAnswer answer) const {
  apply_agent_saved(state, answer.value);
}

TeamCall ResetWorkerToken::call() const {
  return {"POST", "/api/users/" + encode_path_id(agent_id) + "/rotate"};
}

void ResetWorkerToken::apply(TeamState& state, TeamAnswer answer) const {
  apply_worker_token_reset(state, answer.value);
}

TeamCall ActOnAgentJob::call() const {
  // `action` goes into the path as it stands, unlike the id, so it must be exactly "cancel" or
  // "retry".
  return {"POST",
          fmt::format("/api/agent-jobs/{}/{}", encode_path_id(std::to_string(job_id)), action),
          api_body(body)};
}

void ActOnAgentJob::apply(TeamState& state, TeamAnswer answer) const {
  apply_agent_job_response(state, answer.value);
}

void request_agents(TeamState& state) { team_request(state, ListAgents{}); }

}  // namespace tallyport::gui
