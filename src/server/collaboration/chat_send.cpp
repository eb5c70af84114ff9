/*
 * Turns one posted message into a chat row, its target rows, an audit entry and, when asked, an
 * agent request, all in one immediate transaction. Requests go through check_send_request first,
 * because both the hash and the stored body are taken from the trimmed and sorted form. The sender
 * id and the client message id together identify a send. send_chat_message_body looks that pair up
 * before writing and answers a repeat with the stored message, so a client can retry after a lost
 * answer without posting twice.
 */
#include "server/collaboration/chat_send.h"

#include <algorithm>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/range_text.h"
#include "model/enums.h"
#include "server/agents/agent_requests.h"
#include "server/api/json_fields.h"
#include "server/collaboration/chat_message.h"
#include "server/collaboration/chat_targets.h"
#include "server/collaboration/request_checks.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// The first send and a retry answer through the same shape, so a client can tell them apart by
// `deduplicated`.
json::Value send_answer(json::Value job, bool deduplicated, json::Value message) {
  json::Value out{json::Value::Object{}};
  out.set("agent_job", std::move(job));
  out.set("deduplicated", deduplicated);
  out.set("message", std::move(message));
  return out;
}

}  // namespace

api::ApiResult<ChatSend> check_send_request(api::MessageRequest request) {
  TP_TRY_STATUS(require_canonical_uuid(request.client_message_id, "Client message ID"));
  if (request.workflow_id) TP_TRY_STATUS(require_workflow_id(*request.workflow_id));
  // Trimming comes before the length check, so the check judges the text that will be stored and
  // hashed.
  request.body = std::string(trim_chat_text(request.body));
  // chat_request_hash writes the ids in the order it finds them. Sorting here makes a retry that
  // names b,a hash the same as a first send that named a,b.
  std::sort(request.mention_user_ids.begin(), request.mention_user_ids.end());
  if (!is_valid_chat_text(request.body)) {
    return api::ApiError::invalid_request(base::out_of_range_text(
        "Messages", 1, 4000, "characters without unsupported control characters"));
  }
  // Only the range is tested here. Whether the message exists in the same room is asked inside the
  // send transaction.
  if (request.reply_to && *request.reply_to < 1) {
    return api::ApiError::invalid_request("Invalid reply ID.");
  }
  return ChatSend{std::move(request)};
}

// The hash is stored with the message and compared on a retry, so the choice of keys must stay
// stable. An absent agent or an empty mention list adds no key, while an absent indicator, reply
// or room is written as null. Changing either habit would make retries of stored messages look
// like different content. The client message id is left out because the lookup already matches on
// it.
std::string chat_request_hash(const api::MessageRequest& r) {
  json::Value content{json::Value::Object{}};
  if (r.agent_id) content.set("agent_id", *r.agent_id);
  content.set("body", r.body);
  content.set("indicator_id", api::text_or_null(r.indicator_id));
  if (!r.mention_user_ids.empty()) {
    json::Value ids{json::Value::Array{}};
    for (const std::string& id : r.mention_user_ids) ids.push_back(id);
    content.set("mention_user_ids", std::move(ids));
  }
  content.set("reply_to", api::integer_or_null(r.reply_to));
  content.set("workflow_id", api::text_or_null(r.workflow_id));
  return base::sha256_hex(json::to_compact(content));
}

api::ApiResult<json::Value> resolve_indicator_reference(base::SqliteConnection& db,
                                                        const RoomId& room,
                                                        const std::string& indicator_id) {
  TP_TRY_STATUS(require_indicator_id(indicator_id));
  // The team room has no workflow, so there is no run to look the indicator up in.
  if (!room) return api::ApiError::invalid_request("An IOC reference requires a workflow room.");
  // The first indicator of the run with that id, in stored order; a workflow without a run has
  // none.
  TP_TRY_ASSIGN(auto found,
                sql::query(db,
                           "SELECT json_extract(i.value,'$.kind'),json_extract(i.value,'$.value') "
                           "FROM workflows w,json_each(w.run_json,'$.review.indicators') i WHERE "
                           "w.id=?1 AND json_extract(i.value,'$.id')=?2 LIMIT 1",
                           *room, indicator_id));
  TP_TRY_ASSIGN(const bool row, sql::step(found));
  if (!row) {
    return api::ApiError{404, "indicator_not_found",
                         "This IOC is no longer in the selected workflow. Refresh the workflow "
                         "before linking it."};
  }
  TP_TRY_ASSIGN(std::string kind, sql::text_at(found, 0));
  TP_TRY_ASSIGN(std::string value, sql::text_at(found, 1));
  json::Value attachment{json::Value::Object{}};
  attachment.set("id", indicator_id);
  attachment.set("kind", std::move(kind));
  attachment.set("value", std::move(value));
  return attachment;
}

api::ApiResult<json::Value> send_chat_message_body(base::SqliteConnection& db,
                                                   CollaborationState& state,
                                                   const api::User& sender, const ChatSend& send,
                                                   const base::Clock& clock,
                                                   const base::MonotonicClock& monotonic) {
  const api::MessageRequest& r = send.request;
  const RoomId& room = r.workflow_id;
  // Charged before the repeat lookup, so a retry costs budget as well.
  TP_TRY_STATUS(state.budget.charge(sender.id, BudgetClass::chat_write, monotonic));
  const std::string hash = chat_request_hash(r);
  TP_TRY_ASSIGN(auto earlier, sql::query(db,
                                         "SELECT id,request_hash FROM chat_messages WHERE "
                                         "actor_id=?1 AND client_message_id=?2",
                                         sender.id, r.client_message_id));
  TP_TRY_ASSIGN(const bool sent_before, sql::step(earlier));
  if (sent_before) {
    TP_TRY_ASSIGN(const std::int64_t id, sql::integer_at(earlier, 0));
    TP_TRY_ASSIGN(const std::string stored_hash, sql::text_at(earlier, 1));
    // The same id with other content is refused, not answered. Sending "hello" and then "hello!"
    // under one id gives two hashes and a 409.
    if (stored_hash != hash) {
      return api::ApiError{409, "message_id_reused",
                           "This client message ID already belongs to a different message. Use a "
                           "new ID for new content."};
    }
    // A retry writes nothing. It reads the message and its job again by row id instead of
    // replaying the first answer.
    TP_TRY_ASSIGN(json::Value message, load_chat_message(db, id));
    TP_TRY_ASSIGN(json::Value job, find_job_by_trigger_message(db, id));
    return send_answer(std::move(job), true, std::move(message));
  }
  TP_TRY_ASSIGN(const std::optional<std::int64_t> revision, room_workflow_revision(db, room));
  std::optional<json::Value> attachment;
  if (r.indicator_id) {
    TP_TRY_ASSIGN(json::Value found, resolve_indicator_reference(db, room, *r.indicator_id));
    attachment = std::move(found);
  }

  // The write lock is taken at the start, so no other connection can change the database between
  // the reply check and the insert.
  TP_TRY_ASSIGN(base::SqliteTransaction transaction, sql::begin_immediate(db));
  if (r.reply_to) {
    // `IS` is needed because a team message has a NULL workflow_id. With `=`, comparing NULL to
    // NULL is not true, and replies in the team room would be refused.
    TP_TRY_ASSIGN(const std::int64_t in_room,
                  sql::integer(db,
                               "SELECT EXISTS(SELECT 1 FROM chat_messages WHERE id=?1 AND "
                               "workflow_id IS ?2)",
                               *r.reply_to, room));
    if (in_room == 0) return api::ApiError::invalid_request("Reply to a message in the same room.");
  }
  TP_TRY_ASSIGN(const json::Value mentions, resolve_chat_mentions(db, r.mention_user_ids));
  TP_TRY_STATUS(sql::execute(
      db,
      "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
      "created_at,indicator_json,reply_to,request_hash,actor_kind,mentions_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      r.client_message_id, room, sender.id, sender.name, r.body, base::now_rfc3339(clock),
      attachment ? std::optional<std::string>(json::to_compact(*attachment)) : std::nullopt,
      r.reply_to, hash, model::as_text(sender.kind), json::to_compact(mentions)));
  // Read straight after the insert, since a later insert into a rowid table on this connection
  // would change the value.
  TP_TRY_ASSIGN(const std::int64_t id, sql::integer(db, "SELECT last_insert_rowid()"));
  TP_TRY_STATUS(record_message_targets(db, id, room, mentions, r.reply_to));
  json::Value details{json::Value::Object{}};
  details.set("indicator_id", api::text_or_null(r.indicator_id));
  details.set("message_id", json::Value::integer(id));
  details.set("reply_to", api::integer_or_null(r.reply_to));
  TP_TRY_STATUS(append_audit(db, room, sender, api::AuditAction::chat_message, revision, hash,
                             std::move(details), clock));
  json::Value job;
  if (r.agent_id) {
    // The agent is asked within the same transaction and is given the new message id, so the
    // request and the message that triggers it are committed together.
    TP_TRY_ASSIGN(job, request_agent_reply(db, sender, *r.agent_id, id, room, revision, clock));
  }
  // The answer is loaded before the commit, so a failed load returns without committing.
  TP_TRY_ASSIGN(json::Value message, load_chat_message(db, id));
  TP_TRY_STATUS(sql::commit(transaction));
  return send_answer(std::move(job), false, std::move(message));
}

}  // namespace tallyport::server
