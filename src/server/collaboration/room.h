#pragma once

// Chat rooms: the team room, named by no workflow, and one room per shared workflow.

#include <cstdint>
#include <optional>
#include <string>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// None is the team room.
using RoomId = std::optional<std::string>;

inline constexpr std::string_view kTeamRoomName = "Team room";

// "team", or "workflow:" followed by the workflow id.
std::string room_key(const RoomId& room);

// The current revision of a room's workflow; none for the team room, where no query runs. A
// workflow id that names no workflow is 404.
api::ApiResult<std::optional<std::int64_t>> room_workflow_revision(base::SqliteConnection& db,
                                                                   const RoomId& room);

}  // namespace tallyport::server
