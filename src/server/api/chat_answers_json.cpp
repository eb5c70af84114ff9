/*
 * Reads chat messages, rooms and notifications from parsed JSON into plain records. Messages pass
 * through templates that work on a const or a mutable `Value`, and that constness decides in
 * `take_text` whether a text is copied or moved out. Rooms and notifications are read from const
 * answers only. `read_sync_chat` runs the list readers over one const answer, while the rvalue
 * readers leave their answer without dependable texts.
 */
#include <type_traits>
#include <utility>

#include "server/api/chat_answers.h"
#include "server/api/internal/answer_members.h"

namespace tallyport::server::api {

using base::json::Value;
using namespace answer_members;

namespace {

// `Json` is `Value` when the answer is ours to take texts from, `const Value` otherwise.
template <typename Json>
Json* found_member(Json& record, std::string_view key) {
  // Lets callers pass any array entry: a number or a null simply has no members.
  if (!record.is_object()) return nullptr;
  if constexpr (std::is_const_v<Json>) {
    return record.find(key);
  } else {
    // The cast only takes back the const that `as_const` added, since `record` is a mutable
    // `Value` in this branch.
    return const_cast<Value*>(std::as_const(record).find(key));
  }
}

template <typename Json>
std::string take_text(Json& record, std::string_view key) {
  Json* found = found_member(record, key);
  if (found == nullptr || !found->is_string()) return {};
  if constexpr (std::is_const_v<Json>) {
    return found->as_string();
  } else {
    // The member stays in the record with a moved-from string, so a key's text can be relied on
    // only the first time it is taken.
    return std::move(found->as_string());
  }
}

// An explicit null counts as absent, while false, 0 and an empty text count as given.
bool given(const Value& record, std::string_view key) {
  const Value* found = member_of(record, key);
  return found != nullptr && !found->is_null();
}

template <typename Json>
std::optional<ChatMessage> read_message(Json& record) {
  const auto id = integer_of(record, "id");
  // Decided before any text is taken, so a rejected record keeps its texts even when it is
  // mutable.
  if (!id) return std::nullopt;
  ChatMessage message;
  message.id = *id;
  message.client_message_id = take_text(record, "client_message_id");
  message.workflow_id = take_text(record, "workflow_id");
  message.actor_id = take_text(record, "actor_id");
  message.actor_name = take_text(record, "actor_name");
  message.actor_kind = take_text(record, "actor_kind");
  message.body = take_text(record, "body");
  message.created_at = take_text(record, "created_at");
  message.edited = given(record, "edited_at");
  message.edit_version = integer_of(record, "edit_version");
  message.reply_to = integer_of(record, "reply_to");
  if (Json* mentions = found_member(record, "mentions");
      mentions != nullptr && mentions->is_array()) {
    auto& entries = mentions->as_array();
    // The list is created before its entries are read, so an empty array gives an empty list and
    // not none.
    std::vector<ChatMention>& read = message.mentions.emplace();
    read.reserve(entries.size());
    for (auto& entry : entries) {
      // Each entry adds a mention, whatever its type: `[5]` gives one mention with three empty
      // texts.
      read.push_back(ChatMention{take_text(entry, "user_id"), take_text(entry, "name"),
                                 take_text(entry, "kind")});
    }
  }
  if (Json* request = found_member(record, "agent_request");
      request != nullptr && !request->is_null()) {
    // Set by any value other than null, so a request without an integer `job_id` still counts as
    // one, with no job id.
    message.agent_request = true;
    message.agent_request_job_id = integer_of(*request, "job_id");
  }
  if (Json* agent = found_member(record, "agent"); agent != nullptr) {
    // Taken once into the message, and the note below copies it from there. Taking the same key
    // again from a mutable record would meet a moved-from string.
    message.agent_id = take_text(*agent, "agent_id");
    if (agent->is_object()) {
      message.agent =
          ChatAgentNote{message.agent_id, take_text(*agent, "model"),
                        integer_of(*agent, "context_revision"), true_of(*agent, "truncated")};
    }
  }
  if (Json* indicator = found_member(record, "indicator");
      indicator != nullptr && indicator->is_object()) {
    message.indicator = ChatIndicator{take_text(*indicator, "id"), take_text(*indicator, "kind"),
                                      take_text(*indicator, "value")};
  }
  return message;
}

template <typename Json>
std::vector<ChatMessage> read_messages(Json& answer) {
  std::vector<ChatMessage> out;
  Json* records = found_member(answer, "messages");
  if (records == nullptr || !records->is_array()) return out;
  out.reserve(records->as_array().size());
  for (auto& record : records->as_array()) {
    // Records that do not read are dropped without ending the loop: ids 1, "2" and 3 give messages
    // 1 and 3.
    if (auto message = read_message(record)) out.push_back(std::move(*message));
  }
  return out;
}

template <typename Json>
std::optional<ChatMessage> answer_message(Json& answer) {
  Json* message = found_member(answer, "message");
  return message != nullptr ? read_message(*message) : std::nullopt;
}

}  // namespace

std::optional<ChatMessage> read_chat_message(const Value& record) { return read_message(record); }
// A named rvalue reference is an lvalue, so `Json` is deduced as `Value` here and texts are moved.
// The const overload deduces `const Value` and copies.
std::optional<ChatMessage> read_chat_message(Value&& record) { return read_message(record); }

std::vector<ChatMessage> read_chat_messages(const Value& answer) { return read_messages(answer); }
std::vector<ChatMessage> read_chat_messages(Value&& answer) { return read_messages(answer); }

std::optional<ChatMessage> read_answer_message(const Value& answer) {
  return answer_message(answer);
}
std::optional<ChatMessage> read_answer_message(Value&& answer) { return answer_message(answer); }

std::vector<ChatMessage> read_chat_edits(const Value& answer) {
  std::vector<ChatMessage> out;
  const Value* edits = member_of(answer, "edits");
  if (edits == nullptr || !edits->is_array()) return out;
  for (const Value& entry : edits->as_array()) {
    // The message is one level down in each entry. The entries are const, so its texts are copied.
    if (auto message = answer_message(entry)) out.push_back(std::move(*message));
  }
  return out;
}

ChatHistoryPage read_chat_history_page(Value&& answer) {
  ChatHistoryPage page;
  page.has_more = true_of(answer, "has_more");
  page.messages = read_messages(answer);
  return page;
}

std::optional<std::vector<ChatRoom>> read_chat_rooms(const Value& answer) {
  const Value* rooms = member_of(answer, "rooms");
  // `"rooms": []` passes this test and gives an empty list, which callers can tell from none.
  if (rooms == nullptr || !rooms->is_array()) return std::nullopt;
  std::vector<ChatRoom> out;
  out.reserve(rooms->as_array().size());
  for (const Value& room : rooms->as_array()) {
    // No member is required, so the list has as many rooms as the array has entries.
    out.push_back(ChatRoom{text_of(room, "room_key"), text_of(room, "name"),
                           text_of(room, "workflow_id"), integer_of(room, "unread"),
                           integer_of(room, "mentions"), integer_of(room, "last_message_id"),
                           integer_of(room, "last_read_id")});
  }
  return out;
}

std::optional<std::vector<ChatNotification>> read_chat_notifications(const Value& answer) {
  const Value* notes = member_of(answer, "notifications");
  if (notes == nullptr || !notes->is_array()) return std::nullopt;
  std::vector<ChatNotification> out;
  out.reserve(notes->as_array().size());
  for (const Value& note : notes->as_array()) {
    // Values are matched to the struct by position. The four flags at the end share a type, so
    // swapping two of them, here or in the struct, would still compile.
    out.push_back(ChatNotification{integer_of(note, "message_id"), text_of(note, "actor_name"),
                                   text_of(note, "preview"), text_of(note, "created_at"),
                                   given(note, "edited_at"), true_of(note, "mention"),
                                   true_of(note, "reply"), true_of(note, "unread")});
  }
  return out;
}

// Each part tests its own member, so a malformed list does not affect the others.
SyncChat read_sync_chat(const Value& answer) {
  SyncChat chat;
  chat.messages = read_chat_messages(answer);
  chat.next_message = integer_of(answer, "next_message");
  chat.messages_has_older = true_of(answer, "messages_has_older");
  chat.edits = read_chat_edits(answer);
  chat.next_edit = integer_of(answer, "next_edit");
  chat.rooms = read_chat_rooms(answer);
  chat.notifications = read_chat_notifications(answer);
  return chat;
}

}  // namespace tallyport::server::api
