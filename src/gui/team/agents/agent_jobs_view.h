#pragma once

// The agent requests of the open chat room: each job's state, who asked and at which attempt,
// its error, and Cancel or Retry for the member who asked or an administrator. The answer of a
// cancel or retry is merged by the same rule as every other copy of a job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"
#include "server/api/live_answers.h"

namespace tallyport::gui {

// "Agent requests · {} active · {} failed".
std::string agent_requests_title(const std::vector<server::api::AgentJob>& jobs);

// One click of the window: the action word, the job and the attempt it was seen at.
struct AgentJobAction {
  std::string action;  // "cancel" or "retry"
  std::int64_t job_id = 0;
  std::uint64_t attempt = 1;
};

// Sends POST /api/agent-jobs/{id}/{action} with {"expected_attempt": attempt}.
void send_agent_job_action(TeamState& team, const AgentJobAction& action);

// Draws the window's content and sends the request of a click.
void agent_requests_window(TeamState& team, const Fonts& fonts, bool idle);

// The answer of an `agent_job` request: its `job`.
void apply_agent_job_response(TeamState& team, const base::json::Value& answer);

}  // namespace tallyport::gui
