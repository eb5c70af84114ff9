#pragma once

// Who is working where right now: one session per polling client, refreshed by every sync and
// kept in memory inside the store, under the store lock.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

inline constexpr std::size_t kPresenceSessionsPerMember = 8;
inline constexpr std::size_t kPresenceSessions = 1024;
inline constexpr std::chrono::seconds kPresenceExpiry{30};

struct PresenceSession {
  std::string view;
  RoomId workflow_id;
  std::optional<std::string> selected_ioc;
  bool typing = false;
  std::chrono::nanoseconds last_touch{0};
  std::string last_seen_at;
};

// What a sync reports of its client.
struct PresenceUpdate {
  std::string session_id;
  RoomId workflow_id;
  std::string view;
  std::optional<std::string> selected_ioc;
  bool typing = false;
};

class PresenceTable {
 public:
  using Key = std::pair<std::string, std::string>;  // user id, session id; byte order

  // Records or refreshes the caller's session. A new session evicts the caller's least
  // recently touched one when the caller has 8, and is refused with 429 `presence_limit` when
  // 1,024 sessions are live; refreshing a live session is never refused.
  api::ApiResult<void> touch(const std::string& user_id, const PresenceUpdate& update,
                             const base::MonotonicClock& clock, const base::Clock& wall);
  // Drops the sessions last touched 30 or more whole seconds ago.
  void expire(std::chrono::nanoseconds now);
  // Removes one session of the caller, when it is there.
  void leave(const std::string& user_id, const std::string& session_id);
  // Drops every session of one identity.
  void forget(const std::string& user_id);

  const std::map<Key, PresenceSession>& sessions() const { return sessions_; }

 private:
  std::map<Key, PresenceSession> sessions_;
};

// The presence list of a sync in `room`: every live session of an active human member who is
// not a feed reader (sessions of anyone else are dropped for good), in the team room of every
// room, else of that room only; ordered by user id, then session id.
api::ApiResult<base::json::Value::Array> presence_members(PresenceTable& table,
                                                          base::SqliteConnection& db,
                                                          const RoomId& room,
                                                          const base::MonotonicClock& clock);

}  // namespace tallyport::server
