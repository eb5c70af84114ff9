#include "server/collaboration/rooms.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "server/collaboration/notifications.h"
#include "server/collaboration/request_checks.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;
using Counts = RoomCountCache::Counts;

namespace {

constexpr std::string_view kLatestMessage =
    "SELECT COALESCE(MAX(id),0) FROM chat_messages WHERE workflow_id IS ?1";
constexpr std::string_view kLatestEdit =
    "SELECT COALESCE(MAX(id),0) FROM chat_edit_events WHERE workflow_id IS ?1";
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

std::string cache_key(const std::string& member_id, const std::string& key) {
  std::string out = member_id;
  out.push_back('\0');
  out += key;
  return out;
}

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
  static api::ApiResult<RoomCounter> prepare(base::SqliteConnection& db) {
    TP_TRY_ASSIGN(auto latest, sql::prepare(db, kLatestMessage));
    TP_TRY_ASSIGN(auto edit, sql::prepare(db, kLatestEdit));
    TP_TRY_ASSIGN(auto unread, sql::prepare(db, kCountUnread));
    TP_TRY_ASSIGN(auto mentions, sql::prepare(db, kCountMentions));
    return RoomCounter(std::move(latest), std::move(edit), std::move(unread), std::move(mentions));
  }

  api::ApiResult<std::int64_t> latest_message(const RoomId& room) {
    TP_TRY_STATUS(sql::rebind(latest_, room));
    return single_integer(latest_);
  }
  api::ApiResult<std::int64_t> latest_edit(const RoomId& room) {
    TP_TRY_STATUS(sql::rebind(edit_, room));
    return single_integer(edit_);
  }
  api::ApiResult<Counts> count(const RoomId& room, const std::string& key, const api::User& member,
                               std::int64_t lo, std::int64_t hi) {
    Counts counts;
    if (hi <= lo) return counts;
    TP_TRY_STATUS(sql::rebind(unread_, room, lo, hi, member.id, member.created_at));
    TP_TRY_ASSIGN(counts.unread, single_integer(unread_));
    TP_TRY_STATUS(sql::rebind(mentions_, member.id, key, lo, hi, member.created_at));
    TP_TRY_ASSIGN(counts.mentions, single_integer(mentions_));
    return counts;
  }

 private:
  RoomCounter(base::SqliteStatement latest, base::SqliteStatement edit,
              base::SqliteStatement unread, base::SqliteStatement mentions)
      : latest_(std::move(latest)),
        edit_(std::move(edit)),
        unread_(std::move(unread)),
        mentions_(std::move(mentions)) {}

  base::SqliteStatement latest_;
  base::SqliteStatement edit_;
  base::SqliteStatement unread_;
  base::SqliteStatement mentions_;
};

// The counters of one room: from the cache, moved by what was read and what arrived since,
// or counted whole.
api::ApiResult<Counts> room_counts(RoomCounter& counter, RoomCountCache* cache,
                                   const api::User& member, const RoomId& room,
                                   const std::string& key, std::int64_t cursor,
                                   std::int64_t latest) {
  if (!cache) return counter.count(room, key, member, cursor, latest);
  TP_TRY_ASSIGN(const std::int64_t edit_mark, counter.latest_edit(room));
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

api::ApiResult<std::int64_t> latest_in_room(base::SqliteConnection& db, const RoomId& room) {
  return sql::integer(db, kLatestMessage, room);
}

}  // namespace

const RoomCountCache::Entry* RoomCountCache::find(const std::string& member_id,
                                                  const std::string& key) const {
  auto found = entries_.find(cache_key(member_id, key));
  return found == entries_.end() ? nullptr : &found->second;
}

void RoomCountCache::store(const std::string& member_id, const std::string& key,
                           const Entry& entry) {
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[cache_key(member_id, key)] = entry;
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
                                                 std::int64_t requested, const base::Clock& clock) {
  if (requested < 0) return api::ApiError::invalid_request("The read cursor cannot be negative.");
  TP_TRY_ASSIGN(const std::int64_t latest, latest_in_room(db, room));
  TP_TRY_STATUS(sql::execute(
      db,
      "INSERT INTO chat_room_reads(actor_id,room_key,last_read_id,updated_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(actor_id,room_key) DO UPDATE SET "
      "last_read_id=MAX(chat_room_reads.last_read_id,excluded.last_read_id),"
      "updated_at=excluded.updated_at",
      member_id, room_key(room), std::min(requested, latest), base::now_rfc3339(clock)));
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
  TP_TRY_ASSIGN(RoomCounter counter, RoomCounter::prepare(db));
  json::Value::Array out;
  out.reserve(rooms.size());
  for (auto& [room, name] : rooms) {
    const std::string key = room_key(room);
    const auto found = cursors.find(key);
    const std::int64_t cursor = found == cursors.end() ? 0 : found->second;
    TP_TRY_ASSIGN(const std::int64_t latest, counter.latest_message(room));
    TP_TRY_ASSIGN(const Counts counts,
                  room_counts(counter, cache, member, room, key, cursor, latest));
    json::Value summary{json::Value::Object{}};
    summary.set("last_message_id", json::Value::integer(latest));
    summary.set("last_read_id", json::Value::integer(cursor));
    summary.set("mentions", json::Value::integer(counts.mentions));
    summary.set("name", std::move(name));
    summary.set("room_key", key);
    summary.set("unread", json::Value::integer(counts.unread));
    summary.set("workflow_id", room ? json::Value(*room) : json::Value());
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
