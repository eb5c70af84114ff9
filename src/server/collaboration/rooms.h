#pragma once

// Chat rooms with each member's read cursor and the unread and mention counters that every
// sync answer carries, and the two routes that list rooms and mark one read.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

// What the room lists of the syncs have learnt, so that a sync reads only what changed since
// the last: each room's message ids and newest edit, kept up to date from the messages and
// edits added after the newest ones seen; and each member's counters of each room, moved by
// what was read and what arrived since. A room's counters depend only on the member's cursor,
// the room's newest message and newest edit, because messages never leave a room and only an
// edit changes whom a message concerns; an entry is used only while none of the three went
// back. The ids, all of a room's and each author's apart, let a member's first count of a room
// take the room's messages above the cursor less the member's own by binary searches, and the
// room's earliest message time tells whether any of them is from before the member joined, so
// the database is asked only for the mentions and, in a room older than the member, for the
// messages written before the member joined. In memory (sixteen bytes a message and the member
// entries, which are bounded), lost on restart.
class RoomCountCache {
 public:
  struct Counts {
    std::int64_t unread = 0;
    std::int64_t mentions = 0;
  };
  struct Entry {
    std::int64_t cursor = 0;
    std::int64_t latest = 0;
    std::int64_t edit_mark = 0;
    Counts counts;
  };
  struct RoomMarks {
    std::int64_t latest = 0;     // the newest message id, 0 without messages
    std::int64_t edit_mark = 0;  // the newest edit event id, 0 without edits
  };
  // Member entries held at most; beyond that the cache starts again empty.
  static constexpr std::size_t kMaxEntries = 131072;

  // Brings the rooms' marks up to the database's newest message and edit.
  api::ApiResult<void> refresh(base::SqliteConnection& db);
  RoomMarks marks(const std::string& key) const;
  // How many of the room's messages have an id in (lo, hi]; with an author, of that author's.
  std::int64_t messages_between(const std::string& key, std::int64_t lo, std::int64_t hi) const;
  std::int64_t messages_between(const std::string& key, const std::string& author, std::int64_t lo,
                                std::int64_t hi) const;
  // Whether no message of the room was created before `time` (times compare as text).
  bool none_before(const std::string& key, const std::string& time) const;

  const Entry* find(const std::string& member_id, const std::string& key) const;
  void store(const std::string& member_id, const std::string& key, const Entry& entry);
  std::size_t size() const { return entries_; }

 private:
  std::int64_t seen_message_ = -1;
  std::int64_t seen_edit_ = -1;
  std::unordered_map<std::string, RoomMarks> marks_;
  struct RoomIds {
    std::vector<std::int64_t> all;  // each ascending
    std::unordered_map<std::string, std::vector<std::int64_t>> by_author;
    std::string earliest;  // the smallest creation time
  };
  std::unordered_map<std::string, RoomIds> ids_;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> members_;
  std::size_t entries_ = 0;
};

// The member's cursor for the room; 0 without a mark.
api::ApiResult<std::int64_t> room_read_cursor(base::SqliteConnection& db,
                                              const std::string& member_id, const RoomId& room);

// Raises the member's cursor towards `requested`, never above the room's newest message nor
// below the stored cursor, in one statement of its own; returns the cursor as stored. With
// `flush_later`, a write-ahead log is left unsynced at that commit and its path is set there:
// the caller flushes it (`base::flush_write_ahead_log`) after leaving the store lock and
// before answering, so the requests waiting for the lock do not wait for the disk as well.
api::ApiResult<std::int64_t> advance_read_cursor(base::SqliteConnection& db,
                                                 const std::string& member_id, const RoomId& room,
                                                 std::int64_t requested, const base::Clock& clock,
                                                 std::string* flush_later = nullptr);

// Every room, the team room first, with the member's counters. `cache` may be null.
api::ApiResult<base::json::Value::Array> chat_rooms(base::SqliteConnection& db,
                                                    const api::User& member, RoomCountCache* cache);

// GET /api/chat/rooms: {"rooms"}.
api::ApiResult<base::json::Value> list_chat_rooms_body(base::SqliteConnection& db,
                                                       const api::User& member,
                                                       RoomCountCache* cache);

// POST /api/chat/read after the handler's checks: {"last_read_id", "notifications", "rooms"}.
api::ApiResult<base::json::Value> mark_chat_read_body(base::SqliteConnection& db,
                                                      const api::User& member,
                                                      const api::ReadRequest& request,
                                                      RoomCountCache* cache,
                                                      const base::Clock& clock);

// The handler's checks of a mark: the workflow id and a non-negative cursor.
api::ApiResult<void> check_read_request(const api::ReadRequest& request);

}  // namespace tallyport::server
