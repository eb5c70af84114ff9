/*
 * Checks the rules of a chat draft: who can be mentioned, how an "@" query is found at the cursor,
 * what choosing a candidate does to the text, and when a message id is kept. The functions under
 * test edit the ChatDraft in place, so the tests build one by hand, make a call and read its
 * fields. insert_mention returns a variant: the new cursor, or a message for the member. Cursors
 * and length limits count characters, while mention ranges and query starts are byte offsets,
 * which is why accented letters and emoji appear in the inputs.
 */
#include "gui/team/collaboration/chat_draft.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "gui/team/team_answer_records.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

// The two flags are is_agent false and available true, so a refusal in a test that uses this
// helper comes from the draft and not from the candidate.
MentionCandidate person(std::string id, std::string label) {
  return MentionCandidate{std::move(id), std::move(label), false, true};
}

TEST(ChatDraftTest, CandidatesSkipFeedReadersRevokedAndIdlessAndTakeTheAgentListsAvailability) {
  // Only a revoked_at that holds a value drops a user: u4 goes, while u5 with null stays.
  const Value members = whole_json(R"({"users":[
    {"id":"u2","name":"bob","role":"reviewer"},
    {"id":"u1","name":"Bob","role":"admin"},
    {"id":"u3","name":"Feed","role":"feed_reader"},
    {"id":"u4","name":"Gone","role":"viewer","revoked_at":"2026-01-01T00:00:00Z"},
    {"name":"No id","role":"viewer"},
    {"id":"a1","name":"Scout","role":"reviewer","kind":"managed_agent"},
    {"id":"a2","name":"Lost","role":"reviewer","kind":"external_agent"},
    {"id":"u5","name":"Élodie","role":"viewer","revoked_at":null}]})");
  // The two lists are merged by id. Scout is in both but comes out once, Analyst is known only
  // here and is still offered, and Old is dropped for its revoked_at although it is enabled.
  const Value agents = whole_json(R"([
    {"id":"a1","name":"Scout","enabled":true},
    {"id":"a3","name":"Analyst","enabled":"true"},
    {"id":"a4","name":"Old","enabled":true,"revoked_at":"x"}])");

  struct Row {
    std::string id;
    std::string label;
    bool is_agent;
    bool available;
  };
  std::vector<Row> got;
  for (const auto& c :
       mention_candidates(member_list_record(members).users, agent_list_record(agents))) {
    got.push_back({c.id, c.label, c.is_agent, c.available});
  }
  const std::vector<Row> want = {
      {"a3", "Analyst", true, false},  // enabled must be the boolean true
      {"u1", "Bob", false, true},      // equal labels but for case: by id
      {"u2", "bob", false, true},
      {"a2", "Lost", true, false},  // an agent account missing from the agent list
      {"a1", "Scout", true, true},
      {"u5", "Élodie", false, true},  // "é" lower-cased sorts after ASCII letters
  };
  // A wrong count must stop the test here, since the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << i;
    EXPECT_EQ(got[i].label, want[i].label) << i;
    EXPECT_EQ(got[i].is_agent, want[i].is_agent) << i;
    EXPECT_EQ(got[i].available, want[i].available) << i;
  }
}

TEST(ChatDraftTest, TheQueryAtTheCursorNeedsWhiteSpaceBeforeTheAtAndAShortWord) {
  // The cursor counts characters but start is a byte offset. In the row with "é" the cursor 4
  // follows four characters, yet the "@" begins at byte 5, because "é" takes two bytes and the
  // ideographic space three.
  struct Case {
    std::string text;
    std::size_t cursor;
    std::optional<std::string> query;
    std::size_t start = 0;
  };
  // Eighty characters is the longest query still found; the row with one more letter expects none.
  const std::string eighty(80, 'x');
  const Case cases[] = {
      {"hi @ann", 7, "ann", 3},
      {"hi @ann", 99, "ann", 3},  // past the end counts as the end
      {"@", 1, "", 0},
      {"mail ann@example.org", 20, std::nullopt},
      {"hi @ann more", 12, std::nullopt},                // white space after the @
      {"\u00e9\u3000@\U0001F600x", 4, "\U0001F600", 5},  // ideographic space, a 4-byte query
      {"@" + eighty, 81, eighty, 0},
      {"@" + eighty + "y", 82, std::nullopt},
      {"a@b @c", 3, std::nullopt},  // the last @ before the cursor decides
  };
  for (const Case& c : cases) {
    auto got = mention_query_at_cursor(c.text, c.cursor);
    ASSERT_EQ(got.has_value(), c.query.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->query, *c.query) << c.text;
    EXPECT_EQ(got->start, c.start) << c.text;
  }
}

TEST(ChatDraftTest, InsertingReplacesTheQueryOrAppendsAndRefusesWithoutChangingTheDraft) {
  ChatDraft draft;
  draft.body = "ask @sc";
  // The range ends before byte 7, so it covers "@sc" with its "@". Replacing it gives "ask @Scout
  // ", 4 + 6 + 1 = 11 characters, which is the cursor expected.
  draft.mention_range = std::pair<std::size_t, std::size_t>{4, 7};
  draft.picker_open = true;
  draft.picker_query = "sc";
  auto cursor = insert_mention(draft, MentionCandidate{"a1", "Scout", true, true});
  ASSERT_EQ(std::get<std::size_t>(cursor), 11u);
  EXPECT_EQ(draft.body, "ask @Scout ");
  // Choosing an agent sets it as the one asked and also lists it as a mention. The range is
  // cleared with the picker, as its offsets belong to the old text.
  EXPECT_EQ(draft.agent_id, "a1");
  EXPECT_EQ(draft.mention_ids, std::vector<std::string>{"a1"});
  EXPECT_FALSE(draft.picker_open);
  EXPECT_TRUE(draft.picker_query.empty());
  EXPECT_FALSE(draft.mention_range);

  struct Append {
    std::string body;
    std::string result;
    std::size_t cursor;  // characters, just after the inserted space
  };
  // Without a range the mention goes at the end, and a joining space is added only when the body
  // ends in something other than white space. "thanks" gives 6 + 1 + 5 = 12 and "thanks\n" gives 7
  // + 5 = 12, though "ë" is two bytes.
  for (const Append& a : {Append{"", "@Zoë ", 5}, Append{"thanks", "thanks @Zoë ", 12},
                          Append{"thanks\n", "thanks\n@Zoë ", 12}}) {
    ChatDraft d;
    d.body = a.body;
    auto at = insert_mention(d, person("u9", "Zoë"));
    EXPECT_EQ(d.body, a.result);
    EXPECT_EQ(std::get<std::size_t>(at), a.cursor);
  }

  ChatDraft full;
  // The ids u10 to u29 fill the draft to its limit.
  for (int i = 0; i < 20; ++i) full.mention_ids.push_back("u" + std::to_string(10 + i));
  const ChatDraft before = full;
  EXPECT_EQ(std::get<std::string>(insert_mention(full, person("u99", "New"))),
            "A message can mention at most 20 teammates.");
  EXPECT_EQ(full.body, before.body);
  // u10 is already listed, so this passes the limit check and adds no second id.
  ASSERT_TRUE(std::holds_alternative<std::size_t>(insert_mention(full, person("u10", "Again"))));
  EXPECT_EQ(full.mention_ids.size(), 20u);

  ChatDraft d;
  d.body = "x";
  EXPECT_EQ(std::get<std::string>(insert_mention(d, MentionCandidate{"a", "Off", true, false})),
            "This agent is disabled. Choose an enabled agent or a teammate.");
  d.body = "\u00e9";
  // "é" is two bytes, so offset 1 would split it and leave broken UTF-8.
  d.mention_range = std::pair<std::size_t, std::size_t>{1, 2};  // inside the é
  EXPECT_EQ(std::get<std::string>(insert_mention(d, person("u1", "A"))),
            "Move the cursor and select the mention again.");
  // A range whose end lies before its start is refused the same way.
  d.mention_range = std::pair<std::size_t, std::size_t>{2, 1};
  EXPECT_EQ(std::get<std::string>(insert_mention(d, person("u1", "A"))),
            "Move the cursor and select the mention again.");
  EXPECT_EQ(d.body, "\u00e9");
  EXPECT_TRUE(d.mention_ids.empty());
}

TEST(ChatDraftTest, AMentionMayFillTheMessageToExactlyTheLimitCountedInCharacters) {
  ChatDraft draft;
  // 3,996 characters (4-byte emoji included) and "@Al " make 4,000.
  draft.body = std::string(3994, 'x') + "\U0001F600 ";
  // In bytes the result is 4,003 long, so a check on the string's size would wrongly refuse it.
  EXPECT_TRUE(std::holds_alternative<std::size_t>(insert_mention(draft, person("u1", "Al"))));
  EXPECT_EQ(draft.body, std::string(3994, 'x') + "\U0001F600 @Al ");
  ChatDraft over;
  over.body = std::string(3996, 'x');  // the space before the @ makes 4,001
  EXPECT_EQ(std::get<std::string>(insert_mention(over, person("u1", "Al"))),
            "Shorten the message before adding this mention.");
  EXPECT_EQ(over.body, std::string(3996, 'x'));
}

TEST(ChatDraftTest, TheClientMessageIdIsKeptExactlyWhileTheDraftIsUnchanged) {
  ChatDraft draft;
  draft.body = "hello";
  // The first call creates the id and ties it to the current content. Later calls keep it for as
  // long as same_draft_as_pending holds, so a retry goes out as the same message.
  pending_client_message_id(draft);
  const std::string first = draft.client_message_id;
  ASSERT_EQ(first.size(), 36u);
  pending_client_message_id(draft);
  EXPECT_EQ(draft.client_message_id, first) << "a retry of the same content";

  using Change = void (*)(ChatDraft&);
  // Each entry alters one part of the content, and any one of them must be enough for a new id.
  const Change changes[] = {
      [](ChatDraft& d) { d.body += "!"; },
      [](ChatDraft& d) { d.reply_to = 4; },
      [](ChatDraft& d) { d.attached_indicator_id = "i1"; },
      [](ChatDraft& d) { d.agent_id = "a1"; },
      [](ChatDraft& d) { d.mention_ids = {"u1"}; },
  };
  for (Change change : changes) {
    // Working on a copy starts each change from the same pending state, so an earlier change can't
    // hide a failure.
    ChatDraft d = draft;
    change(d);
    EXPECT_FALSE(same_draft_as_pending(d));
    pending_client_message_id(d);
    EXPECT_NE(d.client_message_id, first);
    EXPECT_TRUE(same_draft_as_pending(d));
  }
  // Picker state is not content.
  draft.picker_query = "x";
  draft.picker_open = true;
  EXPECT_TRUE(same_draft_as_pending(draft));
}

TEST(ChatDraftTest, RepliesAndRemovedMentionsSetTheAgentAsked) {
  ChatDraft draft;
  // The message was written by a managed agent, so its actor_id becomes the agent asked.
  start_reply(draft, chat_message_record(
                         whole_json(R"({"id":7,"actor_kind":"managed_agent","actor_id":"a1"})")));
  EXPECT_EQ(draft.reply_to, 7);
  EXPECT_EQ(draft.agent_id, "a1");
  start_reply(draft, chat_message_record(whole_json(R"({"id":8,"actor_kind":"human","actor_id":"u1",
                              "agent":{"agent_id":"a2"}})")));
  EXPECT_EQ(draft.agent_id, "a2") << "an answer's agent record names its agent";
  // A message whose id is not an integer is never held (the reader drops it), so no reply to
  // one can start.
  start_reply(draft,
              chat_message_record(whole_json(R"({"id":9,"actor_kind":"human","actor_id":"u1"})")));
  // A reply to a plain human message must clear the agent left by the reply before it, or a2 would
  // still be asked.
  EXPECT_EQ(draft.reply_to, 9);
  EXPECT_FALSE(draft.agent_id);

  draft.body = "@Scout look";
  draft.mention_ids = {"a1", "u1"};
  draft.agent_id = "a1";
  // a1 is both mentioned and asked, so removing the mention clears both. The body is left alone,
  // and "@Scout" stays as ordinary text.
  remove_mention(draft, "a1");
  EXPECT_EQ(draft.mention_ids, std::vector<std::string>{"u1"});
  EXPECT_FALSE(draft.agent_id);
  EXPECT_EQ(draft.body, "@Scout look");
}

TEST(ChatDraftTest, RecipientChecksAndShortLabels) {
  const std::vector<server::api::TeamAgent> agents =
      agent_list_record(whole_json(R"([{"id":"a1","enabled":true},{"id":"a2","enabled":false}])"));
  ChatDraft draft;
  // A draft that asks no agent passes. Otherwise the agent must be listed and enabled, so a2
  // (disabled) and a9 (not listed) both fail.
  EXPECT_TRUE(draft_agent_ok(draft, agents));
  draft.agent_id = "a1";
  EXPECT_TRUE(draft_agent_ok(draft, agents));
  draft.agent_id = "a2";
  EXPECT_FALSE(draft_agent_ok(draft, agents));
  draft.agent_id = "a9";
  EXPECT_FALSE(draft_agent_ok(draft, agents));

  draft.mention_ids = {"u1"};
  EXPECT_FALSE(draft_mentions_ok(draft, {}));
  // The candidate is marked unavailable and still passes: this check asks only that the mentioned
  // id is among the candidates.
  EXPECT_TRUE(draft_mentions_ok(draft, {MentionCandidate{"u1", "A", false, false}}));

  EXPECT_EQ(shorten_label("  Ann \t  Lee\n", 36), "Ann Lee");
  // The ellipsis counts towards the limit, so 28 leaves room for 27 letters. The limit is in
  // characters too: three emoji cut to 2 become one emoji and the ellipsis.
  EXPECT_EQ(shorten_label(std::string(30, 'n'), 28), std::string(27, 'n') + "\u2026");
  EXPECT_EQ(shorten_label("\U0001F600\U0001F601\U0001F602", 2), "\U0001F600\u2026");
  EXPECT_EQ(shorten_label("abc", 3), "abc");
}

}  // namespace
}  // namespace tallyport::gui
