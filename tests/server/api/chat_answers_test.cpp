/*
 * Checks the lenient reading of chat answers: messages, sync lists, history pages, rooms and
 * notifications. Text is parsed to a Value by json(), then handed to a reader that picks out known
 * members and treats one of the wrong type as absent. A message without an integer id is dropped
 * from its list, whereas odd mentions, rooms and notifications stay as blank entries. Absent and
 * empty lists are kept apart, because an absent one means that what the caller holds should stay.
 */
#include "server/api/chat_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"

namespace tallyport::server::api {
namespace {

using base::json::Value;

// Returns a value, so it has to use EXPECT: the fatal ASSERT macros need a function returning
// void. After a parse failure the test goes on with a default Value.
Value json(std::string_view text) {
  auto value = base::json::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

TEST(ChatAnswersTest, MessagesReadAsTheServerWritesThem) {
  // An agent's answer to a request in a workflow room: the fifteen members the server writes.
  const Value full = json(R"({"actor_id":"a1","actor_kind":"managed_agent","actor_name":"Scout",
      "agent":{"agent_id":"a1","context_revision":3,"job_id":9,"kind":"managed","model":"m-1",
               "triggered_by":"u1","truncated":true},
      "agent_request":{"agent_id":"a1","job_id":9},"body":"It is a sinkhole.",
      "client_message_id":"c-42","created_at":"2026-03-05T13:03:09+00:00","edit_version":2,
      "edited_at":"2026-03-05T13:04:00+00:00","id":42,
      "indicator":{"id":"i7","kind":"domain","value":"evil.example"},
      "mentions":[{"kind":"human","name":"Bo","user_id":"u2"}],"reply_to":41,
      "workflow_id":"wf-1"})");
  // Built member by member so that a mismatch is easy to place. Some members are derived: edited
  // comes from edited_at being set, and agent_request from the request object, whose job_id lands
  // in agent_request_job_id.
  ChatMessage want;
  want.id = 42;
  want.client_message_id = "c-42";
  want.workflow_id = "wf-1";
  want.actor_id = "a1";
  want.actor_name = "Scout";
  want.actor_kind = "managed_agent";
  want.body = "It is a sinkhole.";
  want.created_at = "2026-03-05T13:03:09+00:00";
  want.edited = true;
  want.edit_version = 2;
  want.reply_to = 41;
  // The order in the struct is user id, name, kind, which differs from the key order in the JSON.
  want.mentions = std::vector<ChatMention>{{"u2", "Bo", "human"}};
  want.agent_request = true;
  want.agent_request_job_id = 9;
  want.agent = ChatAgentNote{"a1", "m-1", 3, true};
  want.agent_id = "a1";
  want.indicator = ChatIndicator{"i7", "domain", "evil.example"};
  // The first call reads from a const Value and leaves it whole; the second gets a temporary copy,
  // which the reader may empty. Both must give the same message.
  EXPECT_EQ(read_chat_message(full), want);
  EXPECT_EQ(read_chat_message(Value(full)), want) << "moving the texts out reads the same";
  EXPECT_EQ(want.account_kind(), AccountKind::managed_agent);

  // A member's plain message: the server writes null for what it lacks.
  const auto read = read_chat_message(json(R"({"actor_id":"u1","actor_kind":"human",
      "actor_name":"Ann","agent":null,"agent_request":null,"body":"hi","client_message_id":"c-7",
      "created_at":"2026-03-05T13:03:09+00:00","edit_version":0,"edited_at":null,"id":7,
      "indicator":null,"mentions":[],"reply_to":null,"workflow_id":null})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workflow_id, "");
  EXPECT_FALSE(read->edited || read->agent_request || read->agent || read->indicator ||
               read->reply_to);
  // An empty array gives an empty list, not an absent one, and likewise an edit_version of 0 is a
  // value rather than a missing one.
  EXPECT_EQ(read->mentions, std::vector<ChatMention>{});
  EXPECT_EQ(read->edit_version, 0);
}

// The id decides whether a record reads at all, and it must be written as an integer: 9.0 and "9"
// are both refused. The last case is 2^64 - 1, which fits an unsigned 64-bit number but not a
// signed one, and is refused as well.
TEST(ChatAnswersTest, MessageMembersOfAnotherTypeReadAsAbsent) {
  struct Case {
    const char* record;
    bool read;
    // A plain function pointer is enough because the lambdas capture nothing. Refused records have
    // nothing to check, so theirs is null.
    void (*check)(const ChatMessage&);
  };
  const Case cases[] = {
      {R"({"id":9.0})", false, nullptr},
      {R"({"id":"9"})", false, nullptr},
      {R"({"body":"no id"})", false, nullptr},
      {R"("text")", false, nullptr},
      {R"({"id":1,"body":5,"actor_name":null,"edit_version":"2","reply_to":1.5})", true,
       [](const ChatMessage& m) {
         EXPECT_EQ(m.body, "");
         EXPECT_EQ(m.actor_name, "");
         EXPECT_FALSE(m.edit_version);
         EXPECT_FALSE(m.reply_to);
       }},
      {R"({"id":1,"mentions":{},"edited_at":5,"indicator":[]})", true,
       [](const ChatMessage& m) {
         EXPECT_FALSE(m.mentions) << "mentions that are not an array";
         EXPECT_TRUE(m.edited) << "any edited_at but null";
         EXPECT_FALSE(m.indicator);
       }},
      {R"({"id":1,"mentions":[3,{"name":7}]})", true,
       [](const ChatMessage& m) {
         EXPECT_EQ(m.mentions, (std::vector<ChatMention>{{}, {}})) << "one per entry";
       }},
      {R"({"id":1,"agent_request":"asked","agent":"a1"})", true,
       [](const ChatMessage& m) {
         // Presence is what counts here: a text in place of the object still marks a request, but
         // it yields no job id. A text for agent gives no note.
         EXPECT_TRUE(m.agent_request);
         EXPECT_FALSE(m.agent_request_job_id);
         EXPECT_FALSE(m.agent);
         EXPECT_EQ(m.agent_id, "");
       }},
      {R"({"id":1,"agent":{"agent_id":"a2","context_revision":"3","truncated":"yes"}})", true,
       [](const ChatMessage& m) {
         // This ASSERT leaves the lambda, not the whole test, and keeps the next line from
         // dereferencing an empty optional.
         ASSERT_TRUE(m.agent);
         EXPECT_EQ(*m.agent, (ChatAgentNote{"a2", "", std::nullopt, false}));
       }},
      {R"({"id":18446744073709551615})", false, nullptr},
  };
  for (const Case& c : cases) {
    const auto read = read_chat_message(json(c.record));
    ASSERT_EQ(read.has_value(), c.read) << c.record;
    if (read && c.check != nullptr) c.check(*read);
  }
}

// Of three messages the one with id 1.5 is dropped, leaving 3 and 1 in their sent order. Of three
// edits one has no message and one has a text id, so a single edit remains.
TEST(ChatAnswersTest, AnswerListsKeepTheMessagesThatRead) {
  const Value sync = json(R"({"messages":[{"id":3,"body":"a"},{"id":1.5},{"id":1}],
      "next_message":3,"messages_has_older":"true",
      "edits":[{"event_id":5,"message":{"id":3,"body":"b"}},{"event_id":6},{"message":{"id":"x"}}],
      "next_edit":6,"rooms":{},"notifications":[]})");
  const SyncChat chat = read_sync_chat(sync);
  ASSERT_EQ(chat.messages.size(), 2u);
  EXPECT_EQ(chat.messages[0].body, "a");
  EXPECT_EQ(chat.messages[1].id, 1);
  EXPECT_EQ(chat.next_message, 3);
  EXPECT_FALSE(chat.messages_has_older) << "only the boolean true";
  ASSERT_EQ(chat.edits.size(), 1u);
  EXPECT_EQ(chat.edits[0].body, "b");
  EXPECT_EQ(chat.next_edit, 6);
  EXPECT_FALSE(chat.rooms) << "rooms that are not an array leave those held";
  EXPECT_EQ(chat.notifications, std::vector<ChatNotification>{});
  EXPECT_EQ(read_chat_messages(Value(sync)), chat.messages);

  const ChatHistoryPage page = read_chat_history_page(
      json(R"({"has_more":true,"next_before":4,"messages":[{"id":4},{"id":5}]})"));
  EXPECT_TRUE(page.has_more);
  EXPECT_EQ(page.messages.size(), 2u);
  // The number 1 is not taken for true, the same rule as for messages_has_older.
  EXPECT_FALSE(read_chat_history_page(json(R"({"has_more":1,"messages":null})")).has_more);

  EXPECT_EQ(
      read_answer_message(json(R"({"deduplicated":false,"message":{"id":8},"agent_job":null})"))
          ->id,
      8);
  EXPECT_FALSE(read_answer_message(json(R"({"message":null})")));
  EXPECT_FALSE(read_answer_message(json("[]")));
}

// The room's own last_read_id of 10 is used, not the 12 that stands at the top of the answer.
TEST(ChatAnswersTest, RoomsAndNotificationsReadAsTheServerWritesThem) {
  const Value answer = json(R"({"last_read_id":12,
      "rooms":[{"last_message_id":12,"last_read_id":10,"mentions":1,"name":"Team room",
                "room_key":"team","unread":2,"workflow_id":null},
               {"room_key":"workflow:wf-1","unread":"3"},"x"],
      "notifications":[{"actor_name":"Bo","created_at":"2026-03-05T13:03:09+00:00",
                        "edited_at":null,"mention":true,"message_id":12,"preview":"@Ann look",
                        "reply":false,"unread":true},
                       {"mention":"yes","reply":1,"unread":null,"edited_at":"2026-03-05"}]})");
  const auto rooms = read_chat_rooms(answer);
  ASSERT_TRUE(rooms);
  // Fields run key, name, workflow id, unread, mentions, last message, last read. An unread count
  // sent as text is absent rather than 3, and the bare "x" still takes a place as a blank room.
  EXPECT_EQ(*rooms, (std::vector<ChatRoom>{{"team", "Team room", "", 2, 1, 12, 10},
                                           {"workflow:wf-1", "", "", std::nullopt},
                                           {}}));
  const auto notes = read_chat_notifications(answer);
  ASSERT_TRUE(notes);
  // The four flags are edited, mention, reply and unread. In the second entry the text edited_at
  // sets the first, while "yes", 1 and null leave the others false.
  EXPECT_EQ(*notes,
            (std::vector<ChatNotification>{
                {12, "Bo", "@Ann look", "2026-03-05T13:03:09+00:00", false, true, false, true},
                {std::nullopt, "", "", "", true, false, false, false}}));
  EXPECT_FALSE(read_chat_rooms(json(R"({"rooms":null})")));
  EXPECT_FALSE(read_chat_notifications(json("[]")));
}

}  // namespace
}  // namespace tallyport::server::api
