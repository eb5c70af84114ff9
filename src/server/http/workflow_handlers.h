#pragma once

// The handlers of the shared-workflow routes and of the audit log: each reads what its route
// takes from the request and returns the blocking work that answers it.

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

PrepareJob list_workflows(const AppState& state);
PrepareJob create_workflow(const AppState& state);
PrepareJob get_workflow(const AppState& state);
PrepareJob configure_workflow(const AppState& state);
PrepareJob validate_workflow(const AppState& state);
PrepareJob prepare_workflow(const AppState& state);
PrepareJob decide_workflow_indicators(const AppState& state);
PrepareJob renew_indicators(const AppState& state);
PrepareJob verify_indicators(const AppState& state);
PrepareJob publish_workflow(const AppState& state);
PrepareJob list_publication_requests(const AppState& state);
PrepareJob request_publication(const AppState& state);
PrepareJob approve_publication(const AppState& state);
PrepareJob reject_publication(const AppState& state);
PrepareJob list_releases(const AppState& state);
PrepareJob get_release(const AppState& state);
PrepareJob download_release_bundle(const AppState& state);
PrepareJob get_published_feed(const AppState& state);
PrepareJob list_team_audit(const AppState& state);
PrepareJob list_workflow_audit(const AppState& state);

}  // namespace tallyport::server::http
