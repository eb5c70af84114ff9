#pragma once

// The collaboration and chat routes: the checks each handler makes of the request before a
// permit is taken, and the work it runs on the blocking pool.

#include <cstdint>
#include <string>

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

// A path segment read as a signed 64-bit decimal integer; anything else is the 400 of a path
// that does not read.
api::ApiResult<std::int64_t> path_integer(const std::string& segment);

PrepareJob sync_collaboration(const AppState& state);
PrepareJob leave_collaboration(const AppState& state);
PrepareJob get_chat_history(const AppState& state);
PrepareJob send_chat_message(const AppState& state);
PrepareJob edit_chat_message(const AppState& state);
PrepareJob list_chat_rooms(const AppState& state);
PrepareJob mark_chat_read(const AppState& state);
PrepareJob list_chat_notifications(const AppState& state);
PrepareJob get_ioc_graph(const AppState& state);

}  // namespace tallyport::server::http
