/*
 * Builds the two enrichment calls and stores their answers in `state.intel`; an answer that cannot
 * be read leaves the intelligence already stored untouched.
 */
#include "gui/team/intel/intel_requests.h"

#include <utility>

#include "gui/team/accounts/member_requests.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall FetchIntel::call() const {
  return {"GET", workflow_api_path(workflow_id) + "/enrichment"};
}

void FetchIntel::apply(TeamState& state, TeamAnswer answer) const {
  auto report = read_team_answer<server::api::IntelReport>(state, std::move(answer.value));
  if (!report) return;
  state.intel.report = std::move(*report);
  // The member list is fetched along with the first report if it is still missing, but only when
  // no other request is under way.
  if (!state.members.list && state.idle()) request_members(state);
}

TeamCall StartIntel::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/enrichment", api_body(body)};
}

void StartIntel::apply(TeamState& state, TeamAnswer answer) const {
  auto started = read_team_answer<server::api::IntelReport>(state, std::move(answer.value));
  if (!started) return;
  // The answer names the new job alone: the providers already shown stay.
  if (!state.intel.report) state.intel.report.emplace();
  state.intel.report->job = std::move(started->job);
  // Only `answer.value` was moved from above, so the arrival time is still valid; the next poll is
  // due two seconds after it.
  state.intel.next_poll = answer.arrived + kIntelPollInterval;
  state.status_text =
      "Intel report requested. It will appear in this investigation once the Team server "
      "finishes.";
}

void request_intel(TeamState& state) {
  if (state.workflow.id.empty()) return;
  team_request(state, FetchIntel{state.workflow.id});
}

}  // namespace tallyport::gui
