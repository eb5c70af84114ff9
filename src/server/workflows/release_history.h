#pragma once

// The releases publication stored, read back: the list of a workflow's releases, one release
// whole, and its frozen bundle. Plain reads under the store lock; nothing is written.

#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// {"releases": [summary...]}, highest revision first; 404 for an unknown workflow. One release
// that cannot be read fails the whole list.
api::ApiResult<base::json::Value> list_releases(base::SqliteConnection& db,
                                                std::string_view workflow_id);

// {actor_id, note, release, revision}; 404 unless the release belongs to the workflow.
api::ApiResult<base::json::Value> get_release(base::SqliteConnection& db,
                                              std::string_view workflow_id,
                                              std::string_view release_id);

// The stored archive as "application/zip" under the one attachment name; 404 unless the
// release belongs to the workflow.
api::ApiResult<api::ApiResponse> release_bundle(base::SqliteConnection& db,
                                                std::string_view workflow_id,
                                                std::string_view release_id);

}  // namespace tallyport::server
