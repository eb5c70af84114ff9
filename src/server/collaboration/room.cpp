#include "server/collaboration/room.h"

namespace tallyport::server {

api::ApiResult<std::optional<std::int64_t>> room_workflow_revision(
    base::SqliteConnection& db, const std::optional<std::string>& workflow_id) {
  if (!workflow_id) return std::optional<std::int64_t>();
  auto query = db.prepare("SELECT revision FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, *workflow_id)) return api::ApiError::internal();
  auto row = query->step();
  if (!row) return api::ApiError::internal();
  if (!*row) return api::ApiError::not_found();
  return std::optional<std::int64_t>(query->column_int64(0));
}

}  // namespace tallyport::server
