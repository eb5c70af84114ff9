#include "server/collaboration/room.h"

#include "server/store/sql.h"

namespace tallyport::server {

std::string room_key(const RoomId& room) { return room ? "workflow:" + *room : "team"; }

api::ApiResult<std::optional<std::int64_t>> room_workflow_revision(base::SqliteConnection& db,
                                                                   const RoomId& room) {
  if (!room) return std::optional<std::int64_t>();
  TP_TRY_ASSIGN(auto query, sql::query(db, "SELECT revision FROM workflows WHERE id=?1", *room));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return api::ApiError::not_found();
  TP_TRY_ASSIGN(const std::int64_t revision, sql::integer_at(query, 0));
  return std::optional<std::int64_t>(revision);
}

}  // namespace tallyport::server
