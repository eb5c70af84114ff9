#include "server/collaboration/rooms.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "server/api/json_fields.h"
#include "server/collaboration/notifications.h"
#include "server/collaboration/request_checks.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;
using Counts = RoomCountCache::Counts;

namespace {

constexpr std::string_view kLatestMessage =
    "SELECT COALESCE(MAX(id),0) FROM chat_messages WHERE workflow_id IS ?1";
// Both count the messages of others in an id range (lo, hi] created at or after the member
// joined; the first all of them, the second those that mention the member or reply to one of
// the member's messages.
constexpr std::string_view kCountUnread =
    "SELECT COUNT(*) FROM chat_messages WHERE workflow_id IS ?1 AND id>?2 AND id<=?3 AND "
    "actor_id<>?4 AND created_at>=?5";
constexpr std::string_view kCountMentions =
    "SELECT COUNT(*) FROM chat_message_targets t JOIN chat_messages m ON m.id=t.message_id "
    "WHERE t.user_id=?1 AND t.room_key=?2 AND t.message_id>?3 AND t.message_id<=?4 AND "
    "m.actor_id<>?1 AND m.created_at>=?5";

// With the room's message ids at hand, the unread messages of a range are those of the range
// less the member's own and, of the others', those written before the member joined, read
// through an index of their own when the room is older than the member. The unary plus keeps
// it from taking the id range, which may hold the whole room, instead of the messages from
// before the member joined, which stay few.
constexpr std::string_view kCountEarly =
    "SELECT COUNT(*) FROM chat_messages WHERE workflow_id IS ?1 AND created_at<?2 AND +id>?3 AND "
    "+id<=?4 AND actor_id<>?5";

api::ApiResult<std::int64_t> single_integer(base::SqliteStatement& statement) {
  TP_TRY_ASSIGN(const bool row, sql::step(statement));
  if (!row) return api::ApiError::internal();
  TP_TRY_ASSIGN(const std::int64_t value, sql::integer_at(statement, 0));
  statement.reset();
  return value;
}

// The statements of one room list, prepared once and run for every room.
class RoomCounter {
 public:
  // With `ids`, unread messages are counted from the room's ids (see kCountEarly).
  static api::ApiResult<RoomCounter> prepare(base::SqliteConnection& db,
                                             const RoomCountCache* ids) {
    TP_TRY_ASSIGN(auto latest, sql::prepare(db, kLatestMessage));
    TP_TRY_ASSIGN(auto unread, sql::prepare(db, ids ? kCountEarly : kCountUnread));
    TP_TRY_ASSIGN(auto mentions, sql::prepare(db, kCountMentions));
    return RoomCounter(ids, std::move(latest), std::move(unread), std::move(mentions));
  }

  api::ApiResult<std::int64_t> latest_message(const RoomId& room) {
    TP_TRY_STATUS(sql::rebind(latest_, room));
    return single_integer(latest_);
  }
  api::ApiResult<Counts> count(const RoomId& room, const std::string& key, const api::User& member,
                               std::int64_t lo, std::int64_t hi) {
    Counts counts;
    if (hi <= lo) return counts;
    if (ids_) {
      std::int64_t early = 0;
      if (!ids_->none_before(key, member.created_at)) {
        TP_TRY_STATUS(sql::rebind(unread_, room, member.created_at, lo, hi, member.id));
        TP_TRY_ASSIGN(early, single_integer(unread_));
      }
      counts.unread = ids_->messages_between(key, lo, hi) -
                      ids_->messages_between(key, member.id, lo, hi) - early;
    } else {
      TP_TRY_STATUS(sql::rebind(unread_, room, lo, hi, member.id, member.created_at));
      TP_TRY_ASSIGN(counts.unread, single_integer(unread_));
    }
    TP_TRY_STATUS(sql::rebind(mentions_, member.id, key, lo, hi, member.created_at));
    TP_TRY_ASSIGN(counts.mentions, single_integer(mentions_));
    return counts;
  }

 private:
  RoomCounter(const RoomCountCache* ids, base::SqliteStatement latest, base::SqliteStatement unread,
              base::SqliteStatement mentions)
      : ids_(ids),
        latest_(std::move(latest)),
        unread_(std::move(unread)),
        mentions_(std::move(mentions)) {}

  const RoomCountCache* ids_;
  base::SqliteStatement latest_;
  base::SqliteStatement unread_;  // kCountEarly with ids
  base::SqliteStatement mentions_;
};

// The counters of one room: from the cache, moved by what was read and what arrived since,
// or counted whole.
api::ApiResult<Counts> room_counts(RoomCounter& counter, RoomCountCache* cache,
                                   const api::User& member, const RoomId& room,
                                   const std::string& key, std::int64_t cursor,
                                   std::int64_t latest) {
  if (!cache) return counter.count(room, key, member, cursor, latest);
  const std::int64_t edit_mark = cache->marks(key).edit_mark;
  const RoomCountCache::Entry* entry = cache->find(member.id, key);
  Counts counts;
  if (entry && entry->edit_mark == edit_mark && entry->cursor <= cursor &&
      entry->latest <= latest) {
    counts = entry->counts;
    TP_TRY_ASSIGN(const Counts read,
                  counter.count(room, key, member, entry->cursor, std::min(cursor, entry->latest)));
    const std::int64_t from = std::max(entry->latest, cursor);
    TP_TRY_ASSIGN(const Counts arrived, counter.count(room, key, member, from, latest));
    counts.unread += arrived.unread - read.unread;
    counts.mentions += arrived.mentions - read.mentions;
  } else {
    TP_TRY_ASSIGN(counts, counter.count(room, key, member, cursor, latest));
  }
  cache->store(member.id, key, RoomCountCache::Entry{cursor, latest, edit_mark, counts});
  return counts;
}

// Hands each row's room key and id, its first two columns, to `apply`, which may read the
// rest of the row.
template <typename Apply>
api::ApiResult<void> each_room_row(base::SqliteStatement& rows, Apply apply) {
  bool first = true;
  RoomId last;
  std::string key;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(rows));
    if (!row) return {};
    TP_TRY_ASSIGN(auto workflow_id, sql::optional_text_at(rows, 0));
    TP_TRY_ASSIGN(const std::int64_t id, sql::integer_at(rows, 1));
    if (first || last != workflow_id) {
      key = room_key(workflow_id);
      last = std::move(workflow_id);
      first = false;
    }
    TP_TRY_STATUS(apply(key, id));
  }
}

// Adds the id to ascending ids; false when it is there already.
bool insert_id(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (ids.empty() || ids.back() < id) {
    ids.push_back(id);
    return true;
  }
  auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at != ids.end() && *at == id) return false;
  ids.insert(at, id);
  return true;
}

std::int64_t ids_between(const std::vector<std::int64_t>& ids, std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return 0;
  return std::upper_bound(ids.begin(), ids.end(), hi) -
         std::upper_bound(ids.begin(), ids.end(), lo);
}

api::ApiResult<std::int64_t> latest_in_room(base::SqliteConnection& db, const RoomId& room) {
  return sql::integer(db, kLatestMessage, room);
}

}  // namespace

api::ApiResult<void> RoomCountCache::refresh(base::SqliteConnection& db) {
  TP_TRY_ASSIGN(const std::int64_t newest_message,
                sql::integer(db, "SELECT COALESCE(MAX(id),0) FROM chat_messages"));
  TP_TRY_ASSIGN(const std::int64_t newest_edit,
                sql::integer(db, "SELECT COALESCE(MAX(id),0) FROM chat_edit_events"));
  if (newest_message < seen_message_ || newest_edit < seen_edit_) {
    marks_.clear();
    ids_.clear();
    seen_message_ = seen_edit_ = -1;
  }
  if (newest_message != seen_message_) {
    // The first time every room's messages in the order of the room index, then only the
    // messages added since.
    TP_TRY_ASSIGN(auto rows,
                  seen_message_ < 0
                      ? sql::query(db,
                                   "SELECT workflow_id,id,actor_id,created_at FROM chat_messages "
                                   "ORDER BY workflow_id,id")
                      : sql::query(db,
                                   "SELECT workflow_id,id,actor_id,created_at FROM chat_messages "
                                   "WHERE id>?1 ORDER BY id",
                                   seen_message_));
    TP_TRY_STATUS(
        each_room_row(rows, [&](const std::string& key, std::int64_t id) -> api::ApiResult<void> {
          TP_TRY_ASSIGN(std::string author, sql::text_at(rows, 2));
          TP_TRY_ASSIGN(std::string created, sql::text_at(rows, 3));
          RoomIds& room = ids_[key];
          if (!insert_id(room.all, id)) return {};
          insert_id(room.by_author[std::move(author)], id);
          if (room.all.size() == 1 || created < room.earliest) room.earliest = std::move(created);
          RoomMarks& m = marks_[key];
          m.latest = std::max(m.latest, id);
          return {};
        }));
    seen_message_ = newest_message;
  }
  if (newest_edit != seen_edit_) {
    TP_TRY_ASSIGN(auto rows,
                  seen_edit_ < 0
                      ? sql::query(db,
                                   "SELECT workflow_id,MAX(id) FROM chat_edit_events GROUP BY "
                                   "workflow_id")
                      : sql::query(db, "SELECT workflow_id,id FROM chat_edit_events WHERE id>?1",
                                   seen_edit_));
    TP_TRY_STATUS(each_room_row(rows, [&](const std::string& key, std::int64_t id) {
      RoomMarks& m = marks_[key];
      m.edit_mark = std::max(m.edit_mark, id);
      return api::ApiResult<void>{};
    }));
    seen_edit_ = newest_edit;
  }
  return {};
}

RoomCountCache::RoomMarks RoomCountCache::marks(const std::string& key) const {
  auto found = marks_.find(key);
  return found == marks_.end() ? RoomMarks{} : found->second;
}

std::int64_t RoomCountCache::messages_between(const std::string& key, std::int64_t lo,
                                              std::int64_t hi) const {
  auto found = ids_.find(key);
  return found == ids_.end() ? 0 : ids_between(found->second.all, lo, hi);
}

std::int64_t RoomCountCache::messages_between(const std::string& key, const std::string& author,
                                              std::int64_t lo, std::int64_t hi) const {
  auto found = ids_.find(key);
  if (found == ids_.end()) return 0;
  auto own = found->second.by_author.find(author);
  return own == found->second.by_author.end() ? 0 : ids_between(own->second, lo, hi);
}

bool RoomCountCache::none_before(const std::string& key, const std::string& time) const {
  auto found = ids_.find(key);
  return found == ids_.end() || found->second.earliest >= time;
}

const RoomCountCache::Entry* RoomCountCache::find(const std::string& member_id,
                                                  const std::string& key) const {
  auto member = members_.find(member_id);
  if (member == members_.end()) return nullptr;
  auto found = member->second.find(key);
  return found == member->second.end() ? nullptr : &found->second;
}

void RoomCountCache::store(const std::string& member_id, const std::string& key,
                           const Entry& entry) {
  if (entries_ >= kMaxEntries) {
    members_.clear();
    entries_ = 0;
  }
  auto [slot, added] = members_[member_id].insert_or_assign(key, entry);
  (void)slot;
  if (added) ++entries_;
}

api::ApiResult<std::int64_t> room_read_cursor(base::SqliteConnection& db,
                                              const std::string& member_id, const RoomId& room) {
  TP_TRY_ASSIGN(auto query,
                sql::query(db,
                           "SELECT last_read_id FROM chat_room_reads WHERE actor_id=?1 AND "
                           "room_key=?2",
                           member_id, room_key(room)));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return std::int64_t{0};
  return sql::integer_at(query, 0);
}

api::ApiResult<std::int64_t> advance_read_cursor(base::SqliteConnection& db,
                                                 const std::string& member_id, const RoomId& room,
                                                 std::int64_t requested, const base::Clock& clock,
                                                 std::string* flush_later) {
  if (requested < 0) return api::ApiError::invalid_request("The read cursor cannot be negative.");
  TP_TRY_ASSIGN(const std::int64_t latest, latest_in_room(db, room));
  auto mark = [&] {
    return sql::execute(db,
                        "INSERT INTO chat_room_reads(actor_id,room_key,last_read_id,updated_at) "
                        "VALUES(?1,?2,?3,?4) ON CONFLICT(actor_id,room_key) DO UPDATE SET "
                        "last_read_id=MAX(chat_room_reads.last_read_id,excluded.last_read_id),"
                        "updated_at=excluded.updated_at",
                        member_id, room_key(room), std::min(requested, latest),
                        base::now_rfc3339(clock));
  };
  std::string log;
  if (flush_later) {
    TP_TRY_ASSIGN(const std::string mode, api::sql_or_internal(db.pragma_text("journal_mode")));
    if (mode == "wal") log = db.write_ahead_log_path();
  }
  if (log.empty()) {
    TP_TRY_STATUS(mark());
  } else {
    // The log's frames of this commit reach the disk when the caller flushes it; the setting
    // goes back before anything else commits.
    TP_TRY_ASSIGN(const std::int64_t synchronous,
                  api::sql_or_internal(db.pragma_int64("synchronous")));
    TP_TRY_STATUS(api::sql_or_internal(db.set_pragma("synchronous", "NORMAL")));
    auto marked = mark();
    *flush_later = std::move(log);
    TP_TRY_STATUS(api::sql_or_internal(db.set_pragma("synchronous", synchronous)));
    TP_TRY_STATUS(marked);
  }
  return room_read_cursor(db, member_id, room);
}

api::ApiResult<json::Value::Array> chat_rooms(base::SqliteConnection& db, const api::User& member,
                                              RoomCountCache* cache) {
  std::vector<std::pair<RoomId, std::string>> rooms;
  rooms.emplace_back(std::nullopt, std::string(kTeamRoomName));
  {
    TP_TRY_ASSIGN(auto workflows,
                  sql::query(db, "SELECT id,name FROM workflows ORDER BY name COLLATE NOCASE,id"));
    for (;;) {
      TP_TRY_ASSIGN(const bool row, sql::step(workflows));
      if (!row) break;
      TP_TRY_ASSIGN(std::string id, sql::text_at(workflows, 0));
      TP_TRY_ASSIGN(std::string name, sql::text_at(workflows, 1));
      rooms.emplace_back(std::move(id), std::move(name));
    }
  }
  std::map<std::string, std::int64_t, std::less<>> cursors;
  {
    TP_TRY_ASSIGN(
        auto reads,
        sql::query(db, "SELECT room_key,last_read_id FROM chat_room_reads WHERE actor_id=?1",
                   member.id));
    for (;;) {
      TP_TRY_ASSIGN(const bool row, sql::step(reads));
      if (!row) break;
      TP_TRY_ASSIGN(std::string key, sql::text_at(reads, 0));
      TP_TRY_ASSIGN(const std::int64_t cursor, sql::integer_at(reads, 1));
      cursors.emplace(std::move(key), cursor);
    }
  }
  if (cache) TP_TRY_STATUS(cache->refresh(db));
  TP_TRY_ASSIGN(RoomCounter counter, RoomCounter::prepare(db, cache));
  json::Value::Array out;
  out.reserve(rooms.size());
  for (auto& [room, name] : rooms) {
    const std::string key = room_key(room);
    const auto found = cursors.find(key);
    const std::int64_t cursor = found == cursors.end() ? 0 : found->second;
    std::int64_t latest = 0;
    if (cache) {
      latest = cache->marks(key).latest;
    } else {
      TP_TRY_ASSIGN(latest, counter.latest_message(room));
    }
    TP_TRY_ASSIGN(const Counts counts,
                  room_counts(counter, cache, member, room, key, cursor, latest));
    json::Value summary{json::Value::Object{}};
    summary.set("last_message_id", json::Value::integer(latest));
    summary.set("last_read_id", json::Value::integer(cursor));
    summary.set("mentions", json::Value::integer(counts.mentions));
    summary.set("name", std::move(name));
    summary.set("room_key", key);
    summary.set("unread", json::Value::integer(counts.unread));
    summary.set("workflow_id", api::text_or_null(room));
    out.push_back(std::move(summary));
  }
  return out;
}

api::ApiResult<json::Value> list_chat_rooms_body(base::SqliteConnection& db,
                                                 const api::User& member, RoomCountCache* cache) {
  TP_TRY_ASSIGN(json::Value::Array rooms, chat_rooms(db, member, cache));
  json::Value out{json::Value::Object{}};
  out.set("rooms", std::move(rooms));
  return out;
}

api::ApiResult<void> check_read_request(const api::ReadRequest& request) {
  if (request.workflow_id) TP_TRY_STATUS(require_workflow_id(*request.workflow_id));
  if (request.last_read_message_id && *request.last_read_message_id < 0) {
    return api::ApiError::invalid_request("Read cursor must be non-negative.");
  }
  return {};
}

api::ApiResult<json::Value> mark_chat_read_body(base::SqliteConnection& db, const api::User& member,
                                                const api::ReadRequest& request,
                                                RoomCountCache* cache, const base::Clock& clock) {
  const RoomId& room = request.workflow_id;
  TP_TRY_STATUS(room_workflow_revision(db, room));
  TP_TRY_ASSIGN(const std::int64_t latest, latest_in_room(db, room));
  const std::int64_t requested = request.last_read_message_id.value_or(latest);
  TP_TRY_ASSIGN(const std::int64_t cursor,
                advance_read_cursor(db, member.id, room, requested, clock));
  TP_TRY_ASSIGN(json::Value::Array rooms, chat_rooms(db, member, cache));
  TP_TRY_ASSIGN(json::Value::Array notifications,
                chat_notifications(db, member, room, kNotificationLimit));
  json::Value out{json::Value::Object{}};
  out.set("last_read_id", json::Value::integer(cursor));
  out.set("notifications", std::move(notifications));
  out.set("rooms", std::move(rooms));
  return out;
}

}  // namespace tallyport::server
