#pragma once

// The agent and agent job routes: the checks each handler makes of the request before a permit is
// taken, and the work it runs on the blocking pool.

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

PrepareJob list_agents(const AppState& state);
PrepareJob create_agent(const AppState& state);
PrepareJob update_agent(const AppState& state);
PrepareJob claim_agent_job(const AppState& state);
PrepareJob complete_agent_job(const AppState& state);
PrepareJob fail_agent_job(const AppState& state);
PrepareJob list_agent_jobs(const AppState& state);
PrepareJob retry_agent_job(const AppState& state);
PrepareJob cancel_agent_job(const AppState& state);

}  // namespace tallyport::server::http
