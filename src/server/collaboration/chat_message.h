#pragma once

// Chat messages as every chat answer carries them: the one column list they are read through,
// the mapping of a row to a `Message` and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// Row positions 0 to 14 follow this order.
inline constexpr std::string_view kChatMessageColumns =
    "id,client_message_id,workflow_id,actor_id,actor_name,body,created_at,indicator_json,"
    "reply_to,actor_kind,mentions_json,agent_json,agent_request_json,edited_at,edit_version";

// One `chat_messages` row. The JSON columns are passed through as parsed, unchecked.
struct Message {
  std::int64_t id = 0;
  std::string client_message_id;
  std::optional<std::string> workflow_id;
  std::string actor_id;
  std::string actor_name;
  std::string body;
  std::string created_at;
  std::optional<base::json::Value> indicator;
  std::optional<std::int64_t> reply_to;
  std::string actor_kind;
  base::json::Value mentions;  // an empty array when the column is NULL
  std::optional<base::json::Value> agent;
  std::optional<base::json::Value> agent_request;
  std::optional<std::string> edited_at;
  std::int64_t edit_version = 0;
};

// The value of the JSON text column `name` at position `column` of the message `id` into
// `out`: none for NULL; text that is not JSON, or a value that is not text, is an error naming
// the table, the column and the message (never the stored text).
base::Status read_json_column(const base::SqliteStatement& row, int column, std::string_view name,
                              std::int64_t id, std::optional<base::json::Value>& out);

// The current row of a statement that selected `kChatMessageColumns`.
base::Result<Message> map_chat_message_row(const base::SqliteStatement& row);

// The fifteen keys in byte order, absent values as null.
base::json::Value serialize_chat_message(const Message& message);

// Runs a statement that has exactly one parameter with `id` bound to it and maps its first row;
// no row is an error.
base::Result<Message> chat_message_query_row(base::SqliteStatement& statement, std::int64_t id);

// Every remaining row of a running query as message JSON; any failure is 500 and nothing is
// kept.
api::ApiResult<std::vector<base::json::Value>> read_chat_message_rows(base::SqliteStatement& query);

// Reads messages by id, one prepared statement for many reads.
class ChatMessageLoader {
 public:
  explicit ChatMessageLoader(base::SqliteConnection& db) : db_(db) {}
  // The message as JSON. A missing row is 500, not 404: callers pass ids they know.
  api::ApiResult<base::json::Value> load(std::int64_t id);

 private:
  base::SqliteConnection& db_;
  std::optional<base::SqliteStatement> statement_;
};

api::ApiResult<base::json::Value> load_chat_message(base::SqliteConnection& db, std::int64_t id);

}  // namespace tallyport::server
