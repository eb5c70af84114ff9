/*
 * Turns `chat_messages` rows into the JSON that chat answers carry. A row selected through
 * `kChatMessageColumns` becomes a `Message` in `map_chat_message_row` and then JSON in
 * `serialize_chat_message`. Both the read by id and the read of a whole query take these two
 * steps, so their messages have the same shape. Database and parse failures are plain errors in
 * the lower functions and become internal API errors at the outer ones.
 */
#include "server/collaboration/chat_message.h"

#include <string>

#include "base/json/reader.h"
#include "server/api/json_fields.h"
namespace tallyport::server {

namespace json = base::json;

namespace {

json::Value optional_json(const std::optional<json::Value>& value) {
  return value ? *value : json::Value();
}

}  // namespace

// The result holds two layers: an outer failure means the column could not be read as text, while
// an empty inner value is SQL NULL and succeeds. Clearing `out` first ensures that neither case
// leaves an earlier value behind. JSON text `null` differs from SQL NULL here: it fills `out` with
// a null value.
base::Status read_json_column(const base::SqliteStatement& row, int column, std::string_view name,
                              std::int64_t id, std::optional<json::Value>& out) {
  out.reset();
  auto text = row.optional_text_at(column);
  if (!text) return api::unreadable_document("chat_messages", name, api::row_key("id", id));
  if (!*text) return base::Ok{};
  auto value = json::parse_json_value(**text);
  if (!value) return api::unreadable_document("chat_messages", name, api::row_key("id", id));
  out.emplace(std::move(*value));
  return base::Ok{};
}

// Columns are read by fixed position, so a change to the order of `kChatMessageColumns` must be
// made here too.
base::Result<Message> map_chat_message_row(const base::SqliteStatement& row) {
  Message m;
  // The id is read first because the errors for the JSON columns below name the row by it.
  TP_TRY_ASSIGN(m.id, row.integer_at(0));
  TP_TRY_ASSIGN(m.client_message_id, row.text_at(1));
  TP_TRY_ASSIGN(m.workflow_id, row.optional_text_at(2));
  TP_TRY_ASSIGN(m.actor_id, row.text_at(3));
  TP_TRY_ASSIGN(m.actor_name, row.text_at(4));
  TP_TRY_ASSIGN(m.body, row.text_at(5));
  TP_TRY_ASSIGN(m.created_at, row.text_at(6));
  TP_TRY_STATUS(read_json_column(row, 7, "indicator_json", m.id, m.indicator));
  TP_TRY_ASSIGN(m.reply_to, row.optional_integer_at(8));
  TP_TRY_ASSIGN(m.actor_kind, row.text_at(9));
  std::optional<json::Value> mentions;
  TP_TRY_STATUS(read_json_column(row, 10, "mentions_json", m.id, mentions));
  m.mentions = mentions ? std::move(*mentions) : json::Value(json::Value::Array{});
  TP_TRY_STATUS(read_json_column(row, 11, "agent_json", m.id, m.agent));
  TP_TRY_STATUS(read_json_column(row, 12, "agent_request_json", m.id, m.agent_request));
  TP_TRY_ASSIGN(m.edited_at, row.optional_text_at(13));
  TP_TRY_ASSIGN(m.edit_version, row.integer_at(14));
  return m;
}

json::Value serialize_chat_message(const Message& m) {
  json::Value out{json::Value::Object{}};
  out.set("actor_id", m.actor_id);
  out.set("actor_kind", m.actor_kind);
  out.set("actor_name", m.actor_name);
  out.set("agent", optional_json(m.agent));
  out.set("agent_request", optional_json(m.agent_request));
  out.set("body", m.body);
  out.set("client_message_id", m.client_message_id);
  out.set("created_at", m.created_at);
  out.set("edit_version", json::Value::integer(m.edit_version));
  out.set("edited_at", api::text_or_null(m.edited_at));
  out.set("id", json::Value::integer(m.id));
  out.set("indicator", optional_json(m.indicator));
  out.set("mentions", m.mentions);
  out.set("reply_to", api::integer_or_null(m.reply_to));
  out.set("workflow_id", api::text_or_null(m.workflow_id));
  return out;
}

base::Result<Message> chat_message_query_row(base::SqliteStatement& statement, std::int64_t id) {
  // SQLite refuses to bind to a statement that has been stepped and not reset, so this makes
  // repeated use possible. On return the statement still stands on its row, and resetting it is
  // left to the caller.
  statement.reset();
  TP_TRY_STATUS(statement.bind_exactly(id));
  TP_TRY_ASSIGN(const bool row, statement.step());
  if (!row) {
    return base::Error("No chat message has id " + std::to_string(id), base::ErrorKind::internal);
  }
  return map_chat_message_row(statement);
}

api::ApiResult<std::vector<json::Value>> read_chat_message_rows(base::SqliteStatement& query) {
  std::vector<json::Value> out;
  for (;;) {
    // An empty `row` is a failed step, whereas a false value inside it marks the end, so a query
    // without rows gives an empty vector.
    auto row = query.step();
    if (!row) return api::ApiError::internal(row.error());
    if (!*row) return out;
    auto message = map_chat_message_row(query);
    if (!message) return api::ApiError::internal(message.error());
    out.push_back(serialize_chat_message(*message));
  }
}

api::ApiResult<json::Value> ChatMessageLoader::load(std::int64_t id) {
  // Prepared at the first load and kept for later ones. When preparing fails, `statement_` stays
  // empty and the next call tries again.
  if (!statement_) {
    auto prepared = db_.prepare("SELECT " + std::string(kChatMessageColumns) +
                                " FROM chat_messages WHERE id=?1");
    if (!prepared) return api::ApiError::internal(prepared.error());
    statement_.emplace(std::move(*prepared));
  }
  auto message = chat_message_query_row(*statement_, id);
  // Reset before the result is examined, so the SELECT does not stay open on success or on
  // failure. The message has been mapped by then and no longer needs the row.
  statement_->reset();
  if (!message) return api::ApiError::internal(message.error());
  return serialize_chat_message(*message);
}

// Prepares a statement for this single read; a caller with many ids should keep one
// `ChatMessageLoader` instead.
api::ApiResult<json::Value> load_chat_message(base::SqliteConnection& db, std::int64_t id) {
  return ChatMessageLoader(db).load(id);
}

}  // namespace tallyport::server
