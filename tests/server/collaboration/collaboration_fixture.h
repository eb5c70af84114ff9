/*
 * Writes rows straight into the test database with SQL, so a test can start from a given state
 * without going through the request handlers. The helpers build on each other: job() writes its
 * trigger through message(), and audit() creates the admin through admin_id() on first use. Ids
 * come from two counters and therefore follow the order of the calls, which lets tests predict and
 * sort them. A failed insert is reported as a test failure, but the helper goes on.
 */
#pragma once

// A migrated in-memory team database with members, workflows and chat rows written the way the
// chat writers leave them, and clocks the tests move by hand.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/time.h"
#include "model/enums.h"
#include "server/accounts/accounts_fixture.h"
#include "server/collaboration/chat_targets.h"

namespace tallyport::server::testing {

using Json = base::json::Value;

// Throws on bad input, which ends the test at once instead of letting it read an empty result.
inline Json parse_json(const std::string& text) {
  auto value = base::json::parse_json_value(text);
  if (!value) throw std::runtime_error("not JSON: " + text);
  return std::move(value).value();
}

inline std::string compact(const Json& value) { return base::json::to_compact(value); }

class CollaborationFixture : public AccountsFixture {
 protected:
  // Members are created on the first of January 2026.
  api::User member(std::string name, api::TeamRole role = api::TeamRole::viewer,
                   std::string created_at = "2026-01-01T00:00:00+00:00") {
    // A UUID has 36 characters, and the last byte is for the terminator. The counter fills the
    // first and the last group in hex, so the tenth member is 0000000a-0000-4000-8000-00000000000a
    // and ids sort in order of creation.
    char id[37];
    ++members_;
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", members_, members_);
    return add(id, std::move(name), role, api::AccountKind::human, std::move(created_at));
  }

  void workflow(const std::string& id, const std::string& name, std::int64_t revision = 1,
                const std::optional<std::string>& run_json = std::nullopt) {
    // Without run_json the column is NULL, which is how a workflow that was never prepared looks.
    auto insert = db_.prepare(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES(?1,?2,?3,'{}',?4,'{}','2026-01-01T00:00:00+00:00')");
    EXPECT_OK(insert->bind_all(id, name, revision, run_json));
    EXPECT_OK(insert->run());
  }

  // A message as chat send stores it, with its mention and reply index rows.
  std::int64_t message(const api::User& author, const RoomId& room, const std::string& body,
                       const std::string& created_at = "2026-03-01T12:00:00+00:00",
                       std::optional<std::int64_t> reply_to = std::nullopt,
                       const std::vector<api::User>& mentions = {}) {
    // The same list is stored as mentions_json and handed to the target index below, so the two
    // cannot disagree.
    Json list{Json::Array{}};
    for (const api::User& m : mentions) {
      Json entry{Json::Object{}};
      entry.set("kind", model::as_text(m.kind));
      entry.set("name", m.name);
      entry.set("user_id", m.id);
      list.push_back(std::move(entry));
    }
    auto insert = db_.prepare(
        "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
        "created_at,reply_to,request_hash,actor_kind,mentions_json) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,'h',?8,?9)");
    char client_id[37];
    // The counter gives each message its own client id. The request hash, in contrast, is the
    // fixed text h and says nothing about the content.
    std::snprintf(client_id, sizeof client_id, "c0000000-0000-4000-8000-%012x", ++messages_);
    EXPECT_OK(insert->bind_all(std::string(client_id), room, author.id, author.name, body,
                               created_at, reply_to, model::as_text(author.kind), compact(list)));
    EXPECT_OK(insert->run());
    // Read right after the insert, because SQLite keeps only the latest row id of a connection and
    // the index rows written next would replace it.
    const std::int64_t id = count("SELECT last_insert_rowid()");
    EXPECT_OK(record_message_targets(db_, id, room, list, reply_to));
    return id;
  }

  // An edit as chat edit stores it: new mention list, version up, one edit event.
  void edit(std::int64_t id, const RoomId& room, const std::vector<api::User>& mentions,
            const std::string& edited_at = "2026-03-01T12:30:00+00:00") {
    // The kind is written as human for each entry, so pass people here and not agents.
    Json list{Json::Array{}};
    for (const api::User& m : mentions) {
      Json entry{Json::Object{}};
      entry.set("kind", "human");
      entry.set("name", m.name);
      entry.set("user_id", m.id);
      list.push_back(std::move(entry));
    }
    auto update = db_.prepare(
        "UPDATE chat_messages SET edited_at=?1,edit_version=edit_version+1,mentions_json=?2 "
        "WHERE id=?3");
    EXPECT_OK(update->bind_all(edited_at, compact(list), id));
    EXPECT_OK(update->run());
    // Room and author are copied from the message row, so the event names the author as the
    // editor. The room argument serves the mention index alone and must be the room of the
    // message. An id that does not exist adds no event.
    auto event = db_.prepare(
        "INSERT INTO chat_edit_events(message_id,workflow_id,actor_id,edited_at) "
        "SELECT id,workflow_id,actor_id,?2 FROM chat_messages WHERE id=?1");
    EXPECT_OK(event->bind_all(id, edited_at));
    EXPECT_OK(event->run());
    EXPECT_OK(replace_mention_targets(db_, id, room, list));
  }

  // The first call may create the member Ada and so use up a member number; members made
  // afterwards get ids one higher.
  void audit(const std::optional<std::string>& workflow_id, const std::string& details = "{}") {
    auto insert = db_.prepare(
        "INSERT INTO audit(workflow_id,actor_id,actor_name,action,revision,created_at,"
        "content_hash,details_json) VALUES(?1,?2,'Ada','chat.message',NULL,"
        "'2026-03-01T12:00:00+00:00','h',?3)");
    EXPECT_OK(insert->bind_all(workflow_id, admin_id(), details));
    EXPECT_OK(insert->run());
  }

  // An agent identity with its agents row, configuration revision 1.
  api::User agent(std::string name, api::AccountKind kind = api::AccountKind::managed_agent) {
    // Agents draw on the same counter as members: after two members, the first agent ends in 3.
    // The fixed first group keeps their ids apart from those of people.
    char id[37];
    ++members_;
    std::snprintf(id, sizeof id, "a9e00000-0000-4000-8000-%012x", members_);
    api::User user = add(id, std::move(name), api::TeamRole::viewer, kind);
    auto insert = db_.prepare(
        "INSERT INTO agents(user_id,kind,enabled,description,endpoint,model,instructions,api_key,"
        "max_output_tokens,token_limit_field,config_revision,created_at,updated_at) "
        "VALUES(?1,?2,1,'',NULL,NULL,'',NULL,1024,'auto',1,'2026-01-01T00:00:00+00:00',"
        "'2026-01-01T00:00:00+00:00')");
    EXPECT_OK(insert->bind_all(
        user.id, std::string(kind == api::AccountKind::managed_agent ? "managed" : "external")));
    EXPECT_OK(insert->run());
    return user;
  }

  // The defaults describe a queued job of the team room without a lease. Setting lease_expires_at
  // also gives the row a lease token, so the two columns are filled or NULL together.
  struct JobRow {
    std::string status = "queued";
    std::string updated_at = "2026-03-01T12:00:00+00:00";
    std::optional<std::string> lease_expires_at;
    RoomId room;
  };
  // A job asked by `requester` of `of` from a message of its own.
  std::int64_t job(const api::User& of, const api::User& requester, const JobRow& row) {
    // The trigger message comes first because the job row refers to it and the reply's client id
    // is built from its number: trigger 5 gives an id that ends in 5.
    const std::int64_t trigger = message(requester, row.room, "please");
    auto insert = db_.prepare(
        "INSERT INTO agent_jobs(agent_id,agent_name,kind,workflow_id,trigger_message_id,"
        "requester_id,requester_name,status,attempt,config_revision,context_json,"
        "context_revision,context_truncated,reply_client_id,lease_token,lease_expires_at,"
        "created_at,updated_at) VALUES(?1,?2,'managed',?3,?4,?5,?6,?7,1,1,'{\"secret\":1}',NULL,"
        "0,?8,?9,?10,?11,?11)");
    char reply[37];
    std::snprintf(reply, sizeof reply, "4e900000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(trigger));
    EXPECT_OK(insert->bind_all(
        of.id, of.name, row.room, trigger, requester.id, requester.name, row.status,
        std::string(reply),
        row.lease_expires_at ? std::optional<std::string>("lease") : std::optional<std::string>(),
        row.lease_expires_at, row.updated_at));
    EXPECT_OK(insert->run());
    return count("SELECT last_insert_rowid()");
  }

  // An empty id means that the admin was not created yet. Later calls return the same member.
  const std::string& admin_id() {
    if (admin_.id.empty()) admin_ = member("Ada", api::TeamRole::admin);
    return admin_.id;
  }

  // Equal to the default times of messages and jobs, so rows written with defaults have age zero
  // until a test moves the clock.
  base::FixedClock clock_{base::Timestamp{1772366400, 0}};  // 2026-03-01T12:00:00Z
  base::ManualMonotonicClock monotonic_;
  api::User admin_;
  // Counts members and agents together and is raised before use, so the first id is number 1.
  unsigned members_ = 0;
  unsigned messages_ = 0;
};

}  // namespace tallyport::server::testing
