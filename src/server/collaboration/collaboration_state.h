#pragma once

#include "server/collaboration/budget.h"
#include "server/collaboration/presence.h"
#include "server/collaboration/rooms.h"

namespace tallyport::server {

// What collaboration keeps in memory beside the database, inside the store and under its lock;
// empty after a restart.
struct CollaborationState {
  CollaborationBudget budget;
  PresenceTable presence;
  RoomCountCache room_counts;
};

}  // namespace tallyport::server
