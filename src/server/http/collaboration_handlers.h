#pragma once

// The collaboration and chat routes: the checks each handler makes of the request before a
// permit is taken, and the work it runs on the blocking pool.

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

PrepareJob sync_collaboration(const AppState& state);
PrepareJob leave_collaboration(const AppState& state);
PrepareJob get_chat_history(const AppState& state);
PrepareJob list_chat_rooms(const AppState& state);
PrepareJob mark_chat_read(const AppState& state);
PrepareJob list_chat_notifications(const AppState& state);

}  // namespace tallyport::server::http
