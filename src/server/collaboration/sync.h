#pragma once

// POST /api/collaboration/sync, the one endpoint every client polls: a presence heartbeat and a
// bounded read of everything new in one room; and POST /api/collaboration/leave.

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/collaboration/collaboration_state.h"

namespace tallyport::server {

// The handler's checks, in order: session id, workflow id, view and cursors.
api::ApiResult<void> check_sync_request(const api::SyncRequest& request);

// Everything after the caller's access check, under the store lock. With `flush_later`, the
// read mark's commit is left for the caller to flush to disk, as `advance_read_cursor` says.
api::ApiResult<base::json::Value> sync_collaboration_body(
    base::SqliteConnection& db, CollaborationState& state, const api::User& caller,
    const api::SyncRequest& request, const base::Clock& clock,
    const base::MonotonicClock& monotonic, std::string* flush_later = nullptr);

api::ApiResult<void> check_leave_request(const api::LeaveRequest& request);

// {"left": true}; a session that is not there is not an error.
base::json::Value leave_collaboration_body(CollaborationState& state, const api::User& caller,
                                           const api::LeaveRequest& request);

}  // namespace tallyport::server
