/*
 * Checks the two steps of editing a chat message: check_edit_request validates and trims the
 * request, then edit_chat_message_body applies it to the database. The tests pin which rule
 * answers first, what an edit changes in the message, its mention targets and the audit, and who
 * may edit at all. Each edit names the version it expects to replace, so a caller holding an old
 * version gets a conflict.
 */
#include "server/collaboration/chat_edit.h"

#include "base/digest.h"
#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;

// Expected whenever the version named by the caller is no longer the stored one.
const api::ApiError kElsewhere{409, "message_edit_conflict",
                               "This message was edited elsewhere. Reload it before editing "
                               "again."};

class ChatEditTest : public testing::CollaborationFixture {
 protected:
  void SetUp() override {
    ann_ = member("Ann");
    bob_ = member("Bobby");
    boss_ = member("Boss", api::TeamRole::admin);
  }
  // The edit receives the checked request, not the raw text, so stored bodies and hashes are those
  // of the trimmed text.
  api::ApiResult<Json> edit_as(const api::User& who, std::int64_t id, const std::string& body,
                               std::int64_t expected) {
    TP_TRY_ASSIGN(api::EditMessageRequest checked, check_edit_request(id, {{}, body, expected}));
    return edit_chat_message_body(db_, state_, who, id, checked, clock_, monotonic_);
  }
  // Tells a real edit from an unchanged one, which must add no row.
  std::int64_t events() { return count("SELECT COUNT(*) FROM chat_edit_events"); }

  CollaborationState state_;
  api::User ann_, bob_, boss_;
};

TEST_F(ChatEditTest, HandlerChecksTheIdTheVersionAndTheText) {
  const api::ApiError invalid =
      api::ApiError::invalid_request("Invalid message ID or edit version.");
  EXPECT_EQ(check_edit_request(0, {{}, "x", 0}).error(), invalid);
  EXPECT_EQ(check_edit_request(-4, {{}, "x", 0}).error(), invalid);
  // Version 0 is valid, being that of a message never edited, so -1 is the nearest value to
  // refuse.
  EXPECT_EQ(check_edit_request(1, {{}, "x", -1}).error(), invalid);
  const api::ApiError text = api::ApiError::invalid_request(
      "Edited messages must be from 1 to 4,000 characters without unsupported control "
      "characters.");
  // One character over the limit of 4,000.
  EXPECT_EQ(check_edit_request(1, {{}, std::string(4001, 'x'), 0}).error(), text);
  // Trimming leaves nothing, which falls below the minimum of one character.
  EXPECT_EQ(check_edit_request(1, {{}, "  ", 0}).error(), text);
  EXPECT_EQ(check_edit_request(1, {{}, " fine\t", 0})->body, "fine");
}

TEST_F(ChatEditTest, AnEditRaisesTheVersionKeepsNamedMentionsAndIsAudited) {
  const std::int64_t id = message(ann_, std::nullopt, "ask @Bobby and @Boss",
                                  "2026-03-01T12:00:00+00:00", std::nullopt, {bob_, boss_});
  // This is 12:01:00 UTC on 1 March 2026, one minute after the message was written, and it must
  // come back as edited_at.
  clock_.set(base::Timestamp{1772366460, 0});
  auto edited = edit_as(ann_, id, " ask @Bobbyann, boss and Bobby ", 0);
  ASSERT_OK(edited);
  const Json& m = *edited->find("message");
  EXPECT_EQ(edited->find("unchanged")->as_bool(), false);
  EXPECT_EQ(m.find("body")->as_string(), "ask @Bobbyann, boss and Bobby");
  EXPECT_EQ(m.find("edit_version")->as_u64(), 1u);
  EXPECT_EQ(m.find("edited_at")->as_string(), "2026-03-01T12:01:00+00:00");
  // "@Bobby" still stands (more letters after it do not matter); "boss" lost its at sign.
  EXPECT_EQ(compact(*m.find("mentions")),
            R"([{"kind":"human","name":"Bobby","user_id":")" + bob_.id + R"("}])");
  // The message began with two targets, Bobby and Boss; dropping a mention must remove its row
  // too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_message_targets WHERE message_id=1"), 1);
  // In SQL, joining text with NULL gives NULL, so without COALESCE a message outside a workflow
  // would blank the whole line.
  auto audit = db_.prepare(
      "SELECT action||'|'||COALESCE(workflow_id,'-')||'|'||COALESCE(revision,'-')||'|'||"
      "content_hash||'|'||details_json FROM audit");
  ASSERT_TRUE(*audit->step());
  // The audit holds hashes of the new and the previous text, not the texts themselves.
  EXPECT_EQ(audit->column_text(0), "chat.edit|-|-|" +
                                       base::sha256_hex("ask @Bobbyann, boss and Bobby") +
                                       R"(|{"edit_version":1,"message_id":1,"previous_sha256":")" +
                                       base::sha256_hex("ask @Bobby and @Boss") + R"("})");
  EXPECT_EQ(events(), 1);
  // The edit above raised the version to 1, so naming 0 again is out of date.
  EXPECT_EQ(edit_as(ann_, id, "again", 0).error(), kElsewhere);
}

TEST_F(ChatEditTest, TheVersionRuleComesBeforeTheUnchangedTextRule) {
  const std::int64_t id = message(ann_, std::nullopt, "same");
  // The trailing blanks are trimmed first, so the text equals the stored one and the version stays
  // 0.
  auto unchanged = edit_as(ann_, id, "same  ", 0);
  ASSERT_OK(unchanged);
  EXPECT_EQ(unchanged->find("unchanged")->as_bool(), true);
  EXPECT_EQ(unchanged->find("message")->find("edit_version")->as_u64(), 0u);
  EXPECT_EQ(events(), 0);
  ASSERT_OK(edit_as(ann_, id, "new", 0));
  // The stored text is already "new", yet the old version still gives a conflict. Naming version 1
  // below gives the unchanged answer.
  EXPECT_EQ(edit_as(ann_, id, "new", 0).error(), kElsewhere);
  EXPECT_EQ(edit_as(ann_, id, "new", 1)->find("unchanged")->as_bool(), true);
}

TEST_F(ChatEditTest, OnlyTheHumanAuthorEditsAndNeverAMessageThatAskedAnAgent) {
  const api::ApiError forbidden{403, "message_edit_forbidden",
                                "Only the human author can edit this message."};
  const std::int64_t id = message(ann_, std::nullopt, "mine");
  // Being an admin does not help: only authorship counts.
  EXPECT_EQ(edit_as(boss_, id, "theirs", 0).error(), forbidden);
  const api::User helper = agent("Helper");
  const std::int64_t answer = message(helper, std::nullopt, "an answer");
  // The agent wrote this message itself and is refused because it is not human.
  EXPECT_EQ(edit_as(helper, answer, "changed", 0).error(), forbidden);
  EXPECT_EQ(edit_as(ann_, 99, "x", 0).error(), api::ApiError::not_found());

  // Even a cancelled job keeps the message that triggered it from being edited.
  const std::int64_t job_id = job(helper, ann_, {"cancelled", "2026-03-01T11:00:00+00:00"});
  const std::int64_t asked =
      count("SELECT trigger_message_id FROM agent_jobs WHERE id=" + std::to_string(job_id));
  const api::ApiError immutable{409, "agent_message_immutable",
                                "A message sent to an AI agent cannot be edited because the "
                                "response refers to its original content."};
  EXPECT_EQ(edit_as(ann_, asked, "changed", 0).error(), immutable);
  // No job was made for this message, so a stored agent request, even an empty object, is enough
  // to block the edit.
  ASSERT_OK(db_.execute("UPDATE chat_messages SET agent_request_json='{}' WHERE id=" +
                        std::to_string(id)));
  EXPECT_EQ(edit_as(ann_, id, "changed", 0).error(), immutable);
}

}  // namespace
}  // namespace tallyport::server
