/*
 * Checks how stored chat messages become JSON, either one by id through load_chat_message or many
 * through read_chat_message_rows. The tests compare compact text, so they fix the order of keys as
 * well as the values. Damage in a single column must turn the whole read into an internal error
 * rather than a partial answer.
 */
#include "server/collaboration/chat_message.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;

class ChatMessageTest : public testing::CollaborationFixture {};

// The member's id is made by the fixture, so it is spliced into the expected text.
TEST_F(ChatMessageTest, EveryKeyIsWrittenInByteOrderWithAbsentValuesAsNull) {
  const api::User ann = member("Ann");
  const std::int64_t id = message(ann, std::nullopt, "hello");
  auto loaded = load_chat_message(db_, id);
  ASSERT_OK(loaded);
  EXPECT_EQ(compact(*loaded),
            R"({"actor_id":")" + ann.id +
                R"(","actor_kind":"human","actor_name":"Ann","agent":null,"agent_request":null,)"
                R"("body":"hello","client_message_id":"c0000000-0000-4000-8000-000000000001",)"
                R"("created_at":"2026-03-01T12:00:00+00:00","edit_version":0,"edited_at":null,)"
                R"("id":1,"indicator":null,"mentions":[],"reply_to":null,"workflow_id":null})");
}

TEST_F(ChatMessageTest, StoredJsonIsPassedThroughWithItsKeysSorted) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  const std::int64_t id = message(ann, std::string("w1"), "see this");
  // The stored objects have their keys out of order on purpose; text passed through unread would
  // fail the comparisons below.
  ASSERT_OK(db_.execute(
      "UPDATE chat_messages SET indicator_json='{\"value\":\"a.example\",\"id\":\"x\",\"kind\":"
      "\"domain\"}',agent_json='{\"z\":1,\"a\":[true]}',"
      "agent_request_json='{\"job_id\":3,\"agent_id\":\"g\"}' WHERE id=1"));
  ASSERT_OK(
      db_.execute("UPDATE chat_messages SET "
                  "mentions_json='[{\"user_id\":\"u\",\"name\":\"N\",\"kind\":\"human\"}]'"
                  " WHERE id=1"));
  auto loaded = load_chat_message(db_, id);
  ASSERT_OK(loaded);
  EXPECT_EQ(compact(*loaded->find("indicator")),
            R"({"id":"x","kind":"domain","value":"a.example"})");
  // Sorting also reaches objects inside an array: user_id, name, kind comes back as kind, name,
  // user_id.
  EXPECT_EQ(compact(*loaded->find("mentions")), R"([{"kind":"human","name":"N","user_id":"u"}])");
  EXPECT_EQ(compact(*loaded->find("agent")), R"({"a":[true],"z":1})");
  EXPECT_EQ(compact(*loaded->find("agent_request")), R"({"agent_id":"g","job_id":3})");
  EXPECT_EQ(compact(*loaded->find("workflow_id")), R"("w1")");
}

TEST_F(ChatMessageTest, UnreadableRowsAndMissingIdsAre500) {
  const api::User ann = member("Ann");
  message(ann, std::nullopt, "fine");
  // Only this second row gets damaged, so a failing list read shows that one bad row spoils the
  // rows around it.
  const std::int64_t broken = message(ann, std::nullopt, "broken");
  EXPECT_EQ(load_chat_message(db_, 99).error(), api::ApiError::internal());
  auto select =
      db_.prepare("SELECT " + std::string(kChatMessageColumns) + " FROM chat_messages ORDER BY id");
  ASSERT_OK(select);
  // A column of the wrong type or JSON that does not read spoils every read that meets it.
  const struct {
    // Each damage hits one column and its repair restores a readable value. The x'..' literals are
    // blobs, so they have the wrong type whatever bytes they hold.
    const char* damage;
    const char* repair;
  } cases[] = {
      {"mentions_json='[{'", "mentions_json='[]'"},
      {"edit_version='one'", "edit_version=0"},
      {"actor_kind=x'68'", "actor_kind='human'"},
      {"agent_json='{\"a\":'", "agent_json=NULL"},
      {"created_at=x'41'", "created_at='2026-03-01T12:00:00+00:00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string where = " WHERE id=" + std::to_string(broken);
    ASSERT_OK(db_.execute(std::string("UPDATE chat_messages SET ") + c.damage + where));
    EXPECT_EQ(load_chat_message(db_, broken).error(), api::ApiError::internal());
    // The statement is shared by all cases and has to be rewound before it can run from the first
    // row again.
    select->reset();
    EXPECT_EQ(read_chat_message_rows(*select).error(), api::ApiError::internal());
    // Without the repair, later cases would fail because of this damage and prove nothing about
    // their own.
    ASSERT_OK(db_.execute(std::string("UPDATE chat_messages SET ") + c.repair + where));
  }
  select->reset();
  auto rows = read_chat_message_rows(*select);
  ASSERT_OK(rows);
  // Both rows read again, so the errors above came from the damage alone.
  EXPECT_EQ(rows->size(), 2u);
}

}  // namespace
}  // namespace tallyport::server
