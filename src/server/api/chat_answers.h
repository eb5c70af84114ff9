#pragma once

// The chat's lists as the desktop's team client holds them: the messages of a sync answer, of a
// page of older messages, of a send's or an edit's answer, the edits of a sync, and the rooms
// and notifications that a sync or a read marker replaces. Each is read once, by its own reader,
// member by member and leniently, as the chat has always read them: a member that is missing or
// of another type reads as its default (an empty text, false, none), and an entry that is not an
// object as all defaults. A message is kept only with an integer `id`. Wire words stay the
// server's text, asked through their enumeration's one reader.
//
// Each reader takes the answer either as it stays in use (texts copied) or as an rvalue (texts
// moved out of it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "model/enums.h"
#include "server/api/account.h"

namespace tallyport::server::api {

// A member named in a message.
struct ChatMention {
  std::string user_id;
  std::string name;
  std::string kind;  // the account kind's word
  bool operator==(const ChatMention&) const = default;
};

// The `agent` note of an agent's answer.
struct ChatAgentNote {
  std::string agent_id;
  std::string model;
  std::optional<std::int64_t> context_revision;
  bool truncated = false;
  bool operator==(const ChatAgentNote&) const = default;
};

// The indicator attached to a message.
struct ChatIndicator {
  std::string id;
  std::string kind;
  std::string value;
  bool operator==(const ChatIndicator&) const = default;
};

struct ChatMessage {
  std::int64_t id = 0;
  std::string client_message_id;
  std::string workflow_id;  // empty in the team room
  std::string actor_id;
  std::string actor_name;
  std::string actor_kind;  // the account kind's word
  std::string body;
  std::string created_at;
  // `edited_at` is present and not null.
  bool edited = false;
  std::optional<std::int64_t> edit_version;
  std::optional<std::int64_t> reply_to;
  // None when `mentions` is not an array.
  std::optional<std::vector<ChatMention>> mentions;
  // `agent_request` is present and not null: the message asked an agent.
  bool agent_request = false;
  std::optional<std::int64_t> agent_request_job_id;
  // `agent` is an object.
  std::optional<ChatAgentNote> agent;
  // The `agent_id` of `agent`, whatever else it holds.
  std::string agent_id;
  // `indicator` is an object.
  std::optional<ChatIndicator> indicator;

  std::optional<AccountKind> account_kind() const {
    return model::from_text<AccountKind>(actor_kind);
  }
  bool operator==(const ChatMessage&) const = default;
};

// One message record; none unless its `id` is an integer.
std::optional<ChatMessage> read_chat_message(const base::json::Value& record);
std::optional<ChatMessage> read_chat_message(base::json::Value&& record);

// The messages of the answer's `messages` that read, in answer order; none when it holds no
// array.
std::vector<ChatMessage> read_chat_messages(const base::json::Value& answer);
std::vector<ChatMessage> read_chat_messages(base::json::Value&& answer);

// The answer's `message` (a send's or an edit's), when it reads.
std::optional<ChatMessage> read_answer_message(const base::json::Value& answer);
std::optional<ChatMessage> read_answer_message(base::json::Value&& answer);

// The edited messages of a sync answer's `edits`, each entry's `message`, in answer order;
// entries whose message does not read are skipped.
std::vector<ChatMessage> read_chat_edits(const base::json::Value& answer);

// A page of older messages (GET /api/chat/messages?before=…).
struct ChatHistoryPage {
  std::vector<ChatMessage> messages;
  bool has_more = false;
};

ChatHistoryPage read_chat_history_page(base::json::Value&& answer);

// A chat room of the signed-in member, with what they have not read there.
struct ChatRoom {
  std::string room_key;  // "team" or "workflow:" and the workflow's id
  std::string name;
  std::string workflow_id;
  std::optional<std::int64_t> unread;
  std::optional<std::int64_t> mentions;
  std::optional<std::int64_t> last_message_id;
  std::optional<std::int64_t> last_read_id;
  bool operator==(const ChatRoom&) const = default;
};

// The answer's `rooms`; none when it holds no array (the rooms held then stay).
std::optional<std::vector<ChatRoom>> read_chat_rooms(const base::json::Value& answer);

// A message of the room that the signed-in member is told of.
struct ChatNotification {
  std::optional<std::int64_t> message_id;
  std::string actor_name;
  std::string preview;
  std::string created_at;
  bool edited = false;  // `edited_at` is present and not null
  bool mention = false;
  bool reply = false;
  bool unread = false;
  bool operator==(const ChatNotification&) const = default;
};

// The answer's `notifications`; none when it holds no array (those held then stay).
std::optional<std::vector<ChatNotification>> read_chat_notifications(
    const base::json::Value& answer);

// The chat's part of a sync answer (POST /api/collaboration/sync), each list by its reader.
struct SyncChat {
  std::vector<ChatMessage> messages;
  std::optional<std::int64_t> next_message;
  // `messages_has_older` is true.
  bool messages_has_older = false;
  std::vector<ChatMessage> edits;
  std::optional<std::int64_t> next_edit;
  std::optional<std::vector<ChatRoom>> rooms;
  std::optional<std::vector<ChatNotification>> notifications;
};

SyncChat read_sync_chat(const base::json::Value& answer);

}  // namespace tallyport::server::api
