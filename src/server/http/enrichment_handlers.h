#pragma once

// The handlers of the workflow enrichment routes: the status read, and the start that answers
// 202 once its worker is on its way.

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

PrepareJob get_workflow_enrichment(const AppState& state);
PrepareJob start_workflow_enrichment(const AppState& state);

}  // namespace tallyport::server::http
