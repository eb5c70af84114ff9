#pragma once

// The handlers of the shared-investigation routes: each reads what its route takes from the
// request and returns the blocking work that answers it.

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

PrepareJob save_shared_investigation(const AppState& state);
PrepareJob list_shared_investigations(const AppState& state);
PrepareJob load_shared_investigation(const AppState& state);
PrepareJob find_shared_sightings(const AppState& state);

}  // namespace tallyport::server::http
