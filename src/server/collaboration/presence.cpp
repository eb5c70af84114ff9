#include "server/collaboration/presence.h"

#include <set>

#include "model/enums.h"
#include "server/api/json_fields.h"
#include "server/store/accounts.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

bool presence_expired(std::chrono::nanoseconds last_touch, std::chrono::nanoseconds now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - last_touch) >= kPresenceExpiry;
}

}  // namespace

void PresenceTable::expire(std::chrono::nanoseconds now) {
  std::erase_if(sessions_, [now](const auto& entry) {
    return presence_expired(entry.second.last_touch, now);
  });
}

api::ApiResult<void> PresenceTable::touch(const std::string& user_id, const PresenceUpdate& update,
                                          const base::MonotonicClock& clock,
                                          const base::Clock& wall) {
  const std::chrono::nanoseconds now = clock.now();
  expire(now);
  Key key{user_id, update.session_id};
  if (!sessions_.contains(key)) {
    // The caller's sessions are contiguous in key order; the first of the oldest goes.
    auto first = sessions_.lower_bound(Key{user_id, std::string()});
    auto oldest = sessions_.end();
    std::size_t count = 0;
    for (auto it = first; it != sessions_.end() && it->first.first == user_id; ++it) {
      ++count;
      if (oldest == sessions_.end() || it->second.last_touch < oldest->second.last_touch) {
        oldest = it;
      }
    }
    if (count >= kPresenceSessionsPerMember) sessions_.erase(oldest);
    if (sessions_.size() >= kPresenceSessions) {
      return api::ApiError{
          429, "presence_limit",
          "The active-session limit is reached. Close an unused team window and retry."};
    }
  }
  sessions_[std::move(key)] = PresenceSession{update.view,
                                              update.workflow_id,
                                              update.selected_ioc,
                                              update.typing && update.view == "chat",
                                              now,
                                              base::now_rfc3339(wall)};
  return {};
}

void PresenceTable::leave(const std::string& user_id, const std::string& session_id) {
  sessions_.erase(Key{user_id, session_id});
}

void PresenceTable::forget(const std::string& user_id) {
  std::erase_if(sessions_, [&](const auto& entry) { return entry.first.first == user_id; });
}

api::ApiResult<json::Value::Array> presence_members(PresenceTable& table,
                                                    base::SqliteConnection& db, const RoomId& room,
                                                    const base::MonotonicClock& clock) {
  table.expire(clock.now());
  std::vector<std::string> identities;
  for (const auto& [key, session] : table.sessions()) {
    if (identities.empty() || identities.back() != key.first) identities.push_back(key.first);
  }
  json::Value::Array out;
  if (identities.empty()) return out;

  std::string text =
      "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE revoked_at IS NULL AND "
      "role<>'feed_reader' AND kind='human' AND id IN (";
  for (std::size_t i = 0; i < identities.size(); ++i) text += i == 0 ? "?" : ",?";
  text += ")";
  TP_TRY_ASSIGN(auto query, sql::prepare(db, text));
  TP_TRY_STATUS(api::sql_or_internal(query.expect_parameters(static_cast<int>(identities.size()))));
  for (std::size_t i = 0; i < identities.size(); ++i) {
    TP_TRY_STATUS(api::sql_or_internal(query.bind(static_cast<int>(i + 1), identities[i])));
  }
  std::map<std::string, api::User, std::less<>> members;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(query));
    if (!row) break;
    TP_TRY_ASSIGN(api::User user, api::sql_or_internal(read_user_row(query)));
    members.emplace(user.id, std::move(user));
  }
  for (const std::string& identity : identities) {
    if (!members.contains(identity)) table.forget(identity);
  }
  for (const auto& [key, session] : table.sessions()) {
    if (room && session.workflow_id != room) continue;
    const api::User& member = members.at(key.first);
    json::Value item{json::Value::Object{}};
    item.set("kind", model::as_text(member.kind));
    item.set("last_seen_at", session.last_seen_at);
    item.set("name", member.name);
    item.set("role", model::as_text(member.role));
    item.set("selected_ioc", api::text_or_null(session.selected_ioc));
    item.set("session_id", key.second);
    item.set("typing", session.typing);
    item.set("user_id", key.first);
    item.set("view", session.view);
    item.set("workflow_id", api::text_or_null(session.workflow_id));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tallyport::server
