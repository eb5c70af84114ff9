/*
 * Applies an author's correction to a stored chat message. `check_edit_request` trims and
 * validates the input; `edit_chat_message_body` charges the budget, reads the row and refuses
 * before any write when the editor, an agent's involvement or the version rules the edit out. The
 * new body, the edit event, the mention targets and the audit record are then written in one
 * transaction, so they are committed together.
 */
#include "server/collaboration/chat_edit.h"

#include <string>

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/range_text.h"
#include "server/collaboration/chat_message.h"
#include "server/collaboration/chat_targets.h"
#include "server/collaboration/request_checks.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

json::Value edit_answer(json::Value message, bool unchanged) {
  json::Value out{json::Value::Object{}};
  out.set("message", std::move(message));
  out.set("unchanged", unchanged);
  return out;
}

api::ApiError edit_conflict(std::string text) {
  return api::ApiError{409, "message_edit_conflict", std::move(text)};
}

}  // namespace

api::ApiResult<api::EditMessageRequest> check_edit_request(std::int64_t id,
                                                           api::EditMessageRequest request) {
  // Version 0 is legal, since it is the column's default for a message nobody has edited; ids
  // start at 1.
  if (id < 1 || request.expected_edit_version < 0) {
    return api::ApiError::invalid_request("Invalid message ID or edit version.");
  }
  // Trimming comes before validation, so the length limit applies to the text as it will be
  // stored.
  request.body = std::string(trim_chat_text(request.body));
  if (!is_valid_chat_text(request.body)) {
    return api::ApiError::invalid_request(base::out_of_range_text(
        "Edited messages", 1, 4000, "characters without unsupported control characters"));
  }
  return request;
}

// Searches for "@" plus the exact stored name. With entries for Ann and Bo and the text "thanks
// @Bo", only Bo's entry is kept, copied whole. Anything but an array gives an empty array, and
// entries without a text `name` are dropped.
json::Value filter_members_named_in_text(const json::Value& mentions, std::string_view text) {
  json::Value kept{json::Value::Array{}};
  if (!mentions.is_array()) return kept;
  for (const json::Value& entry : mentions.as_array()) {
    const json::Value* name = entry.is_object() ? entry.find("name") : nullptr;
    if (!name || !name->is_string()) continue;
    if (text.find("@" + name->as_string()) != std::string_view::npos) kept.push_back(entry);
  }
  return kept;
}

api::ApiResult<json::Value> edit_chat_message_body(base::SqliteConnection& db,
                                                   CollaborationState& state,
                                                   const api::User& editor, std::int64_t id,
                                                   const api::EditMessageRequest& request,
                                                   const base::Clock& clock,
                                                   const base::MonotonicClock& monotonic) {
  // Charged before any database read, so edits that end in 403, 404 or 409, and those that change
  // nothing, also use up the `chat_write` allowance.
  TP_TRY_STATUS(state.budget.charge(editor.id, BudgetClass::chat_write, monotonic));
  TP_TRY_ASSIGN(auto row, sql::query(db,
                                     "SELECT workflow_id,actor_id,actor_kind,body,edit_version,"
                                     "mentions_json,agent_request_json FROM chat_messages WHERE "
                                     "id=?1",
                                     id));
  TP_TRY_ASSIGN(const bool found, sql::step(row));
  if (!found) return api::ApiError::not_found();
  TP_TRY_ASSIGN(const RoomId room, sql::optional_text_at(row, 0));
  TP_TRY_ASSIGN(const std::string author, sql::text_at(row, 1));
  TP_TRY_ASSIGN(const std::string author_kind, sql::text_at(row, 2));
  TP_TRY_ASSIGN(const std::string body, sql::text_at(row, 3));
  TP_TRY_ASSIGN(const std::int64_t version, sql::integer_at(row, 4));
  TP_TRY_ASSIGN(const std::string mentions_text, sql::text_at(row, 5));
  TP_TRY_ASSIGN(const auto agent_request, sql::optional_text_at(row, 6));
  // The values are already copied out. An unfinished SELECT would hold SQLite's read transaction
  // open, so it is ended before the write transaction begins.
  row.reset();
  // Both must match: a row that carries the editor's id under another kind is refused as well.
  if (author != editor.id || author_kind != "human") {
    return api::ApiError{403, "message_edit_forbidden",
                         "Only the human author can edit this message."};
  }
  TP_TRY_ASSIGN(
      const std::int64_t asked,
      sql::integer(db, "SELECT EXISTS(SELECT 1 FROM agent_jobs WHERE trigger_message_id=?1)", id));
  // Either sign locks the message: a stored agent request, or a job that names the message as its
  // trigger.
  if (agent_request || asked != 0) {
    return api::ApiError{409, "agent_message_immutable",
                         "A message sent to an AI agent cannot be edited because the response "
                         "refers to its original content."};
  }
  // Checked before the comparison of bodies, so a stale version is a conflict even when the text
  // is identical.
  if (version != request.expected_edit_version) {
    return edit_conflict("This message was edited elsewhere. Reload it before editing again.");
  }
  // An identical body ends here without a write: the version and `edited_at` stay as they are, and
  // no event or audit record is added. The comparison is exact, so it counts on the request's body
  // having been trimmed.
  if (request.body == body) {
    TP_TRY_ASSIGN(json::Value message, load_chat_message(db, id));
    return edit_answer(std::move(message), true);
  }
  // Parsed before the transaction starts, so an unreadable column stops the edit instead of being
  // overwritten.
  auto stored = json::parse_json_value(mentions_text);
  if (!stored || !stored->is_array()) {
    return api::unreadable_document_answer("chat_messages", "mentions_json",
                                           api::row_key("id", id));
  }
  const json::Value mentions = filter_members_named_in_text(*stored, request.body);
  TP_TRY_ASSIGN(const std::optional<std::int64_t> revision, room_workflow_revision(db, room));

  TP_TRY_ASSIGN(base::SqliteTransaction transaction, sql::begin_immediate(db));
  const std::string edited_at = base::now_rfc3339(clock);
  // The version is tested again in the WHERE clause, because another connection may write between
  // the read above and the start of this transaction. An edit expecting version 3 stores 4; if the
  // row has meanwhile moved to 4, nothing matches and no row changes.
  TP_TRY_STATUS(sql::execute(db,
                             "UPDATE chat_messages SET body=?1,edited_at=?2,"
                             "edit_version=edit_version+1,mentions_json=?3 WHERE id=?4 AND "
                             "edit_version=?5",
                             request.body, edited_at, json::to_compact(mentions), id,
                             request.expected_edit_version));
  // Must directly follow the UPDATE: SQLite's change count is replaced by the next INSERT, UPDATE
  // or DELETE.
  if (db.changes() != 1) return edit_conflict("Message changed while being edited. Reload it.");
  TP_TRY_STATUS(sql::execute(db,
                             "INSERT INTO chat_edit_events(message_id,workflow_id,actor_id,"
                             "edited_at) VALUES(?1,?2,?3,?4)",
                             id, room, editor.id, edited_at));
  TP_TRY_STATUS(replace_mention_targets(db, id, room, mentions));
  json::Value details{json::Value::Object{}};
  details.set("edit_version", json::Value::integer(request.expected_edit_version + 1));
  details.set("message_id", json::Value::integer(id));
  // The audit record gets digests of the old and new bodies, not the texts themselves.
  details.set("previous_sha256", base::sha256_hex(body));
  TP_TRY_STATUS(append_audit(db, room, editor, api::AuditAction::chat_edit, revision,
                             base::sha256_hex(request.body), std::move(details), clock));
  // Read on the same connection, so it already sees the uncommitted edit. Loading before the
  // commit means a failed read returns an error without the edit having been committed.
  TP_TRY_ASSIGN(json::Value message, load_chat_message(db, id));
  TP_TRY_STATUS(sql::commit(transaction));
  return edit_answer(std::move(message), false);
}

}  // namespace tallyport::server
