#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// The current revision of a room's workflow; none for the team room. A workflow id that names
// no workflow is 404.
api::ApiResult<std::optional<std::int64_t>> room_workflow_revision(
    base::SqliteConnection& db, const std::optional<std::string>& workflow_id);

}  // namespace tallyport::server
