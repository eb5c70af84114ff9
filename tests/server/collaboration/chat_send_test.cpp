/*
 * Tests the sending of a chat message, from the check of the request to the rows it leaves. A
 * request made by request() goes through send(), which runs the check that needs no database and
 * then the step that stores the message, and hands back the error of whichever refuses. Some tests
 * call the check, the request hash or the mention resolver directly. The tests use the fixture's
 * database, one send state and clocks that are not moved, so the requests of a member add up
 * against the rate limit within a test. Message ids start at 1, and several expectations rely on
 * that.
 */
#include "server/collaboration/chat_send.h"

#include "server/agents/agent_requests.h"
#include "server/collaboration/collaboration_fixture.h"
#include "support/numbered_uuid.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;

// The length of 64 matters: the refusals test sends 64 capitals and 63 small letters and gets two
// different errors.
const std::string kSentIndicator(64, 'a');
const std::string kRun =
    R"({"review":{"indicators":[{"id":")" + kSentIndicator +
    R"(","kind":"domain","value":"bad.example","observations":[],"decision":{"state":"keep",)"
    R"("reason":"seen","updated_at":"2026-02-01T00:00:00+00:00"}}]}})";

// Errors are compared whole, text included, so a reworded refusal has to be changed here as well.
const api::ApiError kBodyRefusal = api::ApiError::invalid_request(
    "Messages must be from 1 to 4,000 characters without unsupported control characters.");
const api::ApiError kReplyRefusal = api::ApiError::invalid_request("Invalid reply ID.");

class ChatSendTest : public testing::CollaborationFixture {
 protected:
  // Ann and Bob are the first two members made, so their ids end in 1 and 2 and sort in that
  // order, which the mention tests rely on. w1 has revision 3 and a run with one indicator; w2 has
  // no run, so no indicator can be found in it.
  void SetUp() override {
    workflow("w1", "One", 3, kRun);
    workflow("w2", "Never prepared");
    ann_ = member("Ann");
    bob_ = member("Bob");
  }

  // An unset room means the team room. The client id defaults to number 1, so a member's second
  // message in a test needs another number, or it is taken for a retry or for a reuse of the id.
  api::MessageRequest request(const std::string& body, const RoomId& room = std::nullopt,
                              unsigned client = 1) {
    api::MessageRequest r;
    r.client_message_id = tallyport::testing::numbered_uuid(client);
    r.workflow_id = room;
    r.body = body;
    return r;
  }

  // The check sees neither the database nor the send state, so a request it refuses leaves no row
  // and is not charged against the rate limit.
  api::ApiResult<Json> send(const api::User& who, api::MessageRequest r) {
    TP_TRY_ASSIGN(ChatSend checked, check_send_request(std::move(r)));
    return send_chat_message_body(db_, state_, who, checked, clock_, monotonic_);
  }

  // Gives one line per audit row, in the order of writing. NULL is replaced before joining because
  // in SQL one NULL operand makes the whole joined text NULL. The details stand last, so a test
  // can cut them off at the last bar.
  std::vector<std::string> audit_rows() {
    std::vector<std::string> rows;
    auto select = db_.prepare(
        "SELECT action||'|'||COALESCE(workflow_id,'-')||'|'||COALESCE(revision,'-')||'|'||"
        "content_hash||'|'||details_json FROM audit ORDER BY id");
    while (*select->step()) rows.push_back(select->column_text(0));
    return rows;
  }

  CollaborationState state_;
  api::User ann_;
  api::User bob_;
};

TEST_F(ChatSendTest, TheHandlerTrimsSortsAndRefusesBeforeAnyDatabaseWork) {
  std::string longest;
  // Each character takes four bytes in UTF-8, so the body is 16,000 bytes long and still accepted:
  // the limit of 4,000 counts characters, not bytes.
  for (int i = 0; i < 4000; ++i) longest += "\xF0\x9F\x98\x80";
  // The first case is wrong in both text and reply. U+3000, the ideographic space, is trimmed like
  // ASCII white space. Line feed and tab may stand inside a body, while vertical tab, form feed
  // and U+0085 are refused as control characters.
  const struct {
    std::string body;
    std::optional<std::int64_t> reply_to;
    bool accepted;
  } cases[] = {
      {"", 0, false},
      {"  hi \xE3\x80\x80", std::nullopt, true},
      {" \t\n ", std::nullopt, false},
      {"line\nnext\ttab", std::nullopt, true},
      {"vertical\vtab", std::nullopt, false},
      {"form\ffeed", std::nullopt, false},
      {"next\xC2\x85line", std::nullopt, false},
      {std::string(4000, 'x'), std::nullopt, true},
      {longest, std::nullopt, true},
      {std::string(4001, 'x'), std::nullopt, false},
      {"reply", 0, false},
      {"reply", -3, false},
      {"reply", 1, true},
  };
  for (const auto& c : cases) {
    api::MessageRequest r = request(c.body);
    r.reply_to = c.reply_to;
    auto checked = check_send_request(r);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.body.substr(0, 16);
    if (!checked) {
      // The text is refused before the reply it answers.
      EXPECT_EQ(checked.error(), c.body == "reply" ? kReplyRefusal : kBodyRefusal);
    }
  }
  auto trimmed = check_send_request(request("  hi \xE3\x80\x80"));
  EXPECT_EQ(trimmed->request.body, "hi");

  api::MessageRequest r = request("x");
  // The capitals C and E alone make this UUID non-canonical.
  r.client_message_id = "C1E00000-0000-4000-8000-000000000001";
  EXPECT_EQ(
      check_send_request(r).error(),
      api::ApiError::invalid_request("Client message ID must be a canonical non-empty UUID."));
  // An empty room id is refused and not read as the team room, which is expressed by leaving the
  // id unset. The second value fails by its length.
  for (const std::string& bad : {std::string(), std::string(129, 'w')}) {
    EXPECT_EQ(check_send_request(request("x", bad)).error(),
              api::ApiError::invalid_request("The workflow ID is invalid."));
  }
}

TEST_F(ChatSendTest, TheRequestHashCoversTheNormalisedContent) {
  // Both digests were taken with sha256sum over the compact text the rule describes.
  EXPECT_EQ(chat_request_hash(request("hello")),
            "144b34fc841f7fca2b99a2ccb5f7eac10684aef75a290db90fe34815b6732652");
  api::MessageRequest r = request("tab\there", std::string("w1"));
  r.reply_to = 7;
  r.agent_id = "a9e00000-0000-4000-8000-000000000003";
  // The ids are out of order and one is repeated. The check lets the repeat pass, so the refusal
  // of repeated mentions in the refusals test comes from the storing step.
  r.mention_user_ids = {"00000002-0000-4000-8000-000000000002",
                        "00000001-0000-4000-8000-000000000001",
                        "00000002-0000-4000-8000-000000000002"};
  auto checked = check_send_request(r);
  ASSERT_OK(checked);
  EXPECT_EQ(chat_request_hash(checked->request),
            "bc6e67920a1c48a122c2561456ad5d40b23a4cd97b631d9dd9c1d6d4240ece01");
}

TEST_F(ChatSendTest, ARetryIsAnsweredWithTheStoredMessageAndOtherContentIsRefused) {
  api::MessageRequest first = request("hello @Bob", std::string("w1"));
  // Bob is named first, yet the stored list below begins with Ann: mentions are stored in id
  // order, not in the order of the request.
  first.mention_user_ids = {bob_.id, ann_.id};
  auto sent = send(ann_, first);
  ASSERT_OK(sent);
  // The first 49 bytes end right after the key of the message, so this fixes the members before it
  // without spelling out the message.
  EXPECT_EQ(compact(*sent).substr(0, 49), R"({"agent_job":null,"deduplicated":false,"message":)");
  EXPECT_EQ(compact(*sent->find("message")->find("mentions")),
            R"([{"kind":"human","name":"Ann","user_id":")" + ann_.id +
                R"("},{"kind":"human","name":"Bob","user_id":")" + bob_.id + R"("}])");

  // White space around the body and the order of mentions do not make another request.
  api::MessageRequest retry = request("\n hello @Bob  ", std::string("w1"));
  retry.mention_user_ids = {ann_.id, bob_.id};
  auto replayed = send(ann_, retry);
  ASSERT_OK(replayed);
  EXPECT_EQ(replayed->find("deduplicated")->as_bool(), true);
  EXPECT_EQ(*replayed->find("message"), *sent->find("message"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 1);
  EXPECT_EQ(audit_rows().size(), 1u);

  const api::ApiError reused{409, "message_id_reused",
                             "This client message ID already belongs to a different message. Use "
                             "a new ID for new content."};
  // Five copies of the accepted retry, each with one thing changed: body, room, reply, mentions or
  // indicator. The new values are valid in themselves, since message 1 is in w1 and w1 holds the
  // indicator, so the refusal is due to the used client id alone.
  std::vector<api::MessageRequest> changed(5, retry);
  changed[0].body = "hello @Bob!";
  changed[1].workflow_id.reset();
  changed[2].reply_to = 1;
  changed[3].mention_user_ids.pop_back();
  changed[4].indicator_id = kSentIndicator;
  for (const auto& c : changed) EXPECT_EQ(send(ann_, c).error(), reused);
  // Another member may use the same client id for a message of their own.
  auto other = send(bob_, request("mine", std::string("w1")));
  ASSERT_OK(other);
  EXPECT_EQ(other->find("deduplicated")->as_bool(), false);

  // Every request, replays and refusals included, was charged: 1 + 1 + 5 refused of 30.
  for (int i = 0; i < 23; ++i) ASSERT_OK(send(ann_, retry));
  // This is Ann's 31st request with the clocks standing still. A plain replay is refused too, so
  // the limit is applied before the stored message is returned.
  EXPECT_EQ(send(ann_, retry).error().code, "rate_limited");
}

TEST_F(ChatSendTest, ANewMessageIsStoredWithItsAuditRowInTheRoom) {
  api::MessageRequest r = request("look", std::string("w1"));
  r.indicator_id = kSentIndicator;
  auto sent = send(ann_, r);
  ASSERT_OK(sent);
  const Json& message = *sent->find("message");
  EXPECT_EQ(compact(*message.find("indicator")),
            R"({"id":")" + kSentIndicator + R"(","kind":"domain","value":"bad.example"})");
  auto reply = request("answer", std::string("w1"), 2);
  reply.reply_to = 1;
  ASSERT_OK(send(bob_, reply));
  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The row carries the revision of w1, which is 3, and the hash of the request as the check
  // returns it, with its body trimmed.
  EXPECT_EQ(rows[0], "chat.message|w1|3|" + chat_request_hash(check_send_request(r)->request) +
                         R"(|{"indicator_id":")" + kSentIndicator +
                         R"(","message_id":1,"reply_to":null})");
  EXPECT_EQ(rows[1].substr(rows[1].rfind('|')),
            R"(|{"indicator_id":null,"message_id":2,"reply_to":1})");
  // Bob mentioned nobody. Ann gets a target row because she wrote message 1, and the replied
  // column marks that as the reason.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_message_targets WHERE user_id='" + ann_.id +
                  "' AND message_id=2 AND replied=1"),
            1);
}

TEST_F(ChatSendTest, RoomAttachmentReplyAndMentionRefusals) {
  ASSERT_OK(send(ann_, request("in team")));  // id 1, team room
  // Each case has its own client id, from 10 to 17, because number 1 belongs to the first message
  // and a repeated id would bring the reuse error instead. The lambdas run at once, while the
  // array is being filled.
  const struct {
    api::MessageRequest request;
    api::ApiError error;
  } cases[] = {
      {[&] {
         auto r = request("x", std::string("w9"), 10);
         return r;
       }(),
       api::ApiError::not_found()},
      {[&] {
         auto r = request("x", std::nullopt, 11);
         r.indicator_id = kSentIndicator;
         return r;
       }(),
       api::ApiError::invalid_request("An IOC reference requires a workflow room.")},
      {[&] {
         auto r = request("x", std::string("w1"), 12);
         // Sixty-four capitals are accepted as an id and then match nothing, since ids are
         // compared with their case; 63 characters further down are refused as an invalid id.
         r.indicator_id = std::string(64, 'A');
         return r;
       }(),
       api::ApiError{404, "indicator_not_found",
                     "This IOC is no longer in the selected workflow. Refresh the workflow "
                     "before linking it."}},
      {[&] {
         auto r = request("x", std::string("w2"), 13);
         r.indicator_id = kSentIndicator;
         return r;
       }(),
       api::ApiError{404, "indicator_not_found",
                     "This IOC is no longer in the selected workflow. Refresh the workflow "
                     "before linking it."}},
      {[&] {
         auto r = request("x", std::string("w1"), 14);
         r.indicator_id = std::string(63, 'a');
         return r;
       }(),
       api::ApiError::invalid_request("The indicator ID is invalid.")},
      {[&] {
         auto r = request("x", std::string("w1"), 15);
         r.reply_to = 1;  // a message of the team room
         return r;
       }(),
       api::ApiError::invalid_request("Reply to a message in the same room.")},
      {[&] {
         auto r = request("x", std::nullopt, 16);
         // A message that does not exist gives the same error as one in another room, so the
         // answer does not tell the sender which it was.
         r.reply_to = 99;
         return r;
       }(),
       api::ApiError::invalid_request("Reply to a message in the same room.")},
      {[&] {
         auto r = request("x", std::nullopt, 17);
         // Two entries are well below 20, but the rule also asks for distinct members.
         r.mention_user_ids = {bob_.id, bob_.id};
         return r;
       }(),
       api::ApiError::invalid_request("Mention at most 20 distinct active team members.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(ann_, c.request).error(), c.error) << c.request.client_message_id;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 1);
}

TEST_F(ChatSendTest, MentionsNameActiveInteractiveMembersAndAvailableAgents) {
  const api::User reader = member("Reader", api::TeamRole::feed_reader);
  const api::User gone = member("Gone");
  ASSERT_OK(
      db_.execute("UPDATE users SET revoked_at='2026-02-01T00:00:00+00:00' WHERE name='Gone'"));
  const api::User helper = agent("Helper");
  const api::User off = agent("Off");
  ASSERT_OK(db_.execute("UPDATE agents SET enabled=0 WHERE user_id='" + off.id + "'"));
  std::vector<std::string> many;
  // One more than the limit. After the table one id is dropped, and the remaining 20 must be
  // accepted.
  for (int i = 0; i < 21; ++i) many.push_back(member("M" + std::to_string(i)).id);
  const struct {
    std::vector<std::string> ids;
    std::optional<api::ApiError> error;
  } cases[] = {
      {{}, std::nullopt},
      {{bob_.id, helper.id}, std::nullopt},
      {{reader.id},
       api::ApiError::invalid_request(
           "Feed-only credentials cannot be mentioned as interactive team members.")},
      {{gone.id}, api::ApiError::not_found()},
      {{off.id},
       api::ApiError{409, "agent_unavailable", "This agent is disabled or no longer has access."}},
      {{"NOT-A-UUID"},
       api::ApiError::invalid_request("Mentioned user ID must be a canonical non-empty UUID.")},
      {many, api::ApiError::invalid_request("Mention at most 20 distinct active team members.")},
  };
  for (const auto& c : cases) {
    // The resolver is called without the request check in front of it, so the malformed id in the
    // table is refused by the resolver itself.
    auto mentions = resolve_chat_mentions(db_, c.ids);
    if (c.error) {
      EXPECT_EQ(mentions.error(), *c.error) << c.ids.size();
    } else {
      ASSERT_OK(mentions);
      EXPECT_EQ(mentions->as_array().size(), c.ids.size());
    }
  }
  many.pop_back();
  EXPECT_OK(resolve_chat_mentions(db_, many));
  // The agent's id sorts after Bob's and still comes out first: the resolver keeps the order it is
  // given, so the id order of stored mentions does not come from here.
  auto pair = resolve_chat_mentions(db_, {helper.id, bob_.id});
  EXPECT_EQ(compact(*pair), R"([{"kind":"managed_agent","name":"Helper","user_id":")" + helper.id +
                                R"("},{"kind":"human","name":"Bob","user_id":")" + bob_.id +
                                R"("}])");
}

}  // namespace
}  // namespace tallyport::server
