/*
 * Builds the bounded conversation that is handed to an agent when a message asks for it. It walks
 * from the asking message back along its replies, turns each message into a JSON item, and adds
 * current evidence for an indicator attached to the request. Two limits apply in turn: a budget
 * for the system text and items while walking, then a cap on the finished snapshot, met by
 * dropping the oldest items. Whenever history or evidence is left out for lack of room, the
 * snapshot is flagged as truncated.
 */
#include "server/agents/agent_context.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "model/json_codec.h"
#include "server/api/json_fields.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

constexpr std::string_view kAttachmentNote =
    "Historical attachment saved with this message. It does not establish current workflow "
    "presence or verification.";
// The occurrence query asks for 9 rows, one more than this, so that a ninth row reveals that some
// were left out. Change both together.
constexpr std::size_t kContextOccurrences = 8;

struct ChainMessage {
  std::string actor_id;
  std::string actor_name;
  std::string actor_kind;
  std::string body;
  std::optional<std::int64_t> reply_to;
  std::optional<json::Value> attachment;
};

// Reads one message through a statement that the caller prepared once and reuses for each step.
// The column numbers follow that statement's SELECT list. A message that is missing or belongs to
// another room fails with not_found.
api::ApiResult<ChainMessage> read_chain_message(base::SqliteStatement& query, std::int64_t id,
                                                const RoomId& room) {
  TP_TRY_STATUS(sql::rebind(query, id, room));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return api::ApiError::not_found();
  ChainMessage m;
  TP_TRY_ASSIGN(m.actor_id, sql::text_at(query, 0));
  TP_TRY_ASSIGN(m.actor_name, sql::text_at(query, 1));
  TP_TRY_ASSIGN(m.actor_kind, sql::text_at(query, 2));
  TP_TRY_ASSIGN(m.body, sql::text_at(query, 3));
  TP_TRY_ASSIGN(m.reply_to, sql::optional_integer_at(query, 4));
  TP_TRY_ASSIGN(auto attachment, sql::optional_text_at(query, 5));
  // The texts were copied into strings above; SQLite's column data does not outlive a reset.
  query.reset();
  if (attachment) {
    // A stored attachment that does not parse fails the read, with an error naming the table,
    // column and row, instead of being dropped.
    auto parsed = json::parse_json_value(*attachment);
    if (!parsed) {
      return api::unreadable_document_answer("chat_messages", "indicator_json",
                                             api::row_key("id", id));
    }
    m.attachment = std::move(*parsed);
  }
  return m;
}

json::Value message_item(const ChainMessage& m, std::int64_t id, bool is_request) {
  json::Value item{json::Value::Object{}};
  if (m.attachment) {
    item.set("attached_indicator_snapshot", *m.attachment);
    item.set("attachment_note", kAttachmentNote);
  }
  json::Value author{json::Value::Object{}};
  author.set("id", m.actor_id);
  author.set("kind", m.actor_kind);
  author.set("name", m.actor_name);
  item.set("author", std::move(author));
  item.set("is_request", is_request);
  item.set("message_id", json::Value::integer(id));
  item.set("text", m.body);
  return item;
}

// The attachment with the indicator's current decision and observations in the room's run.
api::ApiResult<json::Value> evidence_item(base::SqliteConnection& db, const json::Value& attachment,
                                          const RoomId& room, std::optional<std::int64_t> revision,
                                          bool& truncated) {
  json::Value indicator = attachment;
  const json::Value* id = attachment.is_object() ? attachment.find("id") : nullptr;
  // Without a room or a string id there is no run to look in, and the attachment goes out as it
  // was saved. `id` is non-null only for an object, so the set calls below always act on an
  // object.
  if (room && id && id->is_string()) {
    TP_TRY_ASSIGN(auto decision,
                  sql::query(db,
                             "SELECT json_object('state',json_extract(i.value,'$.decision.state'),"
                             "'reason',substr(json_extract(i.value,'$.decision.reason'),1,2000),"
                             "'updated_at',json_extract(i.value,'$.decision.updated_at')) FROM "
                             "workflows w,json_each(w.run_json,'$.review.indicators') i WHERE "
                             "w.id=?1 AND json_extract(i.value,'$.id')=?2 LIMIT 1",
                             *room, id->as_string()));
    TP_TRY_ASSIGN(const bool found, sql::step(decision));
    // When the run has no such indicator, any decision in the attachment stays as saved, and the
    // occurrence list below comes out empty.
    if (found) {
      TP_TRY_ASSIGN(std::string text, sql::text_at(decision, 0));
      TP_TRY_ASSIGN(json::Value value, api::parse_json_or_internal(json::parse_json_value(text)));
      indicator.set("decision", std::move(value));
    }
    TP_TRY_ASSIGN(auto occurrences,
                  sql::query(db,
                             "SELECT substr(json_extract(o.value,'$.source_name'),1,200),"
                             "substr(json_extract(o.value,'$.source_sha256'),1,64),"
                             "substr(json_extract(o.value,'$.location'),1,200),"
                             "substr(json_extract(o.value,'$.raw'),1,240),"
                             "substr(json_extract(o.value,'$.context'),1,320) FROM workflows w,"
                             "json_each(w.run_json,'$.review.indicators') i,"
                             "json_each(i.value,'$.observations') o WHERE w.id=?1 AND "
                             "json_extract(i.value,'$.id')=?2 LIMIT 9",
                             *room, id->as_string()));
    json::Value list{json::Value::Array{}};
    for (;;) {
      TP_TRY_ASSIGN(const bool row, sql::step(occurrences));
      if (!row) break;
      if (list.as_array().size() == kContextOccurrences) {
        truncated = true;
        break;
      }
      json::Value occurrence{json::Value::Object{}};
      // The names pair with the SELECT columns by position; a column added to one needs its name
      // here and a higher loop bound. NULL columns become JSON null.
      const char* keys[] = {"source_name", "source_sha256", "location", "raw", "context"};
      for (int column = 0; column < 5; ++column) {
        TP_TRY_ASSIGN(auto text, sql::optional_text_at(occurrences, column));
        occurrence.set(keys[column], api::text_or_null(text));
      }
      list.push_back(std::move(occurrence));
    }
    indicator.set("occurrences", std::move(list));
  }
  json::Value item{json::Value::Object{}};
  item.set("attached_indicator", std::move(indicator));
  item.set("source", "Saved Tallyport evidence; not external enrichment");
  item.set("workflow_revision", api::integer_or_null(revision));
  return item;
}

}  // namespace

std::string agent_system_text(const AgentRow& agent) {
  std::string text(kAgentSystemPrompt);
  text += "\n\nAgent name: ";
  text += agent.name;
  text += "\nAdministrator instructions:\n";
  text += agent.instructions;
  return text;
}

// The size cap in build_agent_context is measured on this exact text, so a change to its form
// changes how much history fits.
api::ApiResult<std::string> context_to_json_or_internal(const api::ContextSnapshot& snapshot) {
  return model::to_compact(snapshot);
}

api::ApiResult<api::ContextSnapshot> build_agent_context(base::SqliteConnection& db,
                                                         const AgentRow& agent,
                                                         std::int64_t asking_message_id,
                                                         const RoomId& room,
                                                         std::optional<std::int64_t> revision) {
  api::ContextSnapshot snapshot;
  snapshot.system = agent_system_text(agent);
  // Guards the unsigned subtraction: a system text larger than the budget would wrap around to a
  // huge number. With 0 left, the asking message cannot fit and the build ends in the "no room"
  // refusal below.
  std::size_t budget =
      snapshot.system.size() < kContextItemBudget ? kContextItemBudget - snapshot.system.size() : 0;
  // IS and not =, because a comparison of NULL with = is never true and messages with a NULL
  // workflow_id could not be matched.
  TP_TRY_ASSIGN(auto query,
                sql::prepare(db,
                             "SELECT actor_id,actor_name,actor_kind,body,reply_to,indicator_json "
                             "FROM chat_messages WHERE id=?1 AND workflow_id IS ?2"));
  // Newest first while walking; reversed at the end.
  std::vector<api::ProviderMessage> items;
  std::set<std::int64_t> visited;
  bool truncated = false;
  std::optional<std::int64_t> next = asking_message_id;
  while (next) {
    const std::int64_t id = *next;
    // The visited set ends reply loops: with 7 answering 5 and 5 answering 7, the second arrival
    // at 7 stops the walk.
    if (items.size() >= kContextItems || !visited.insert(id).second) {
      truncated = true;
      break;
    }
    TP_TRY_ASSIGN(ChainMessage message, read_chain_message(query, id, room));
    const bool is_request = id == asking_message_id;
    std::string text = json::to_compact(message_item(message, id, is_request));
    // Stops at the first message that does not fit and does not try older, shorter ones, so the
    // history kept is an unbroken run back from the request.
    if (text.size() > budget) {
      truncated = true;
      break;
    }
    budget -= text.size();
    // The evidence stands after the asking message here, so before it once reversed.
    std::optional<std::string> evidence;
    if (is_request && message.attachment) {
      TP_TRY_ASSIGN(json::Value item,
                    evidence_item(db, *message.attachment, room, revision, truncated));
      std::string evidence_text = json::to_compact(item);
      // Evidence that does not fit is left out, but the walk goes on. When it fits, it is charged
      // before any older message, so it takes precedence over history.
      if (evidence_text.size() > budget) {
        truncated = true;
      } else {
        budget -= evidence_text.size();
        evidence = std::move(evidence_text);
      }
    }
    items.push_back({"user", std::move(text)});
    // If request 9 answers message 4, the list is 9, evidence, 4 here and 4, evidence, 9 after the
    // reversal, which puts the request last.
    if (evidence) items.push_back({"user", std::move(*evidence)});
    next = message.reply_to;
  }
  std::reverse(items.begin(), items.end());
  // Empty only when the asking message itself found no room, since it is the first one tried.
  if (items.empty()) {
    return api::ApiError::invalid_request(
        "The selected agent instructions leave no room for the request.");
  }
  snapshot.messages = std::move(items);
  snapshot.workflow_id = room;
  snapshot.context_revision = revision;
  // The budget counted raw item sizes, but each item is JSON placed inside a JSON string, where
  // its quotes are escaped: {"a":1} grows from 7 bytes to 9 before the outer quotes. So the whole
  // text is measured again after each removal.
  for (;;) {
    // Set before measuring, so the size checked includes the flag as it will be sent.
    snapshot.context_truncated = truncated;
    TP_TRY_ASSIGN(const std::string text, context_to_json_or_internal(snapshot));
    if (text.size() <= kContextBytes) break;
    // The one left is the request, as the newest item stands last. It is never dropped; the build
    // is refused instead.
    if (snapshot.messages.size() == 1) {
      return api::ApiError::invalid_request("The agent context exceeds the 64 KiB limit.");
    }
    snapshot.messages.erase(snapshot.messages.begin());
    truncated = true;
  }
  return snapshot;
}

}  // namespace tallyport::server
