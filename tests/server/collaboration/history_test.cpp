/*
 * Reads chat history back through chat_history_page, from a database seeded by the collaboration
 * fixture, and checks check_chat_history_query on its own. The page helper folds an answer into
 * one short string, so an expectation states the ID range, has_more and next_before together. The
 * tests rely on message IDs counting up from 1 in insertion order across rooms.
 */
#include "server/collaboration/history.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;

class HistoryTest : public testing::CollaborationFixture {
 protected:
  // "first..last has_more next_before" of a page.
  std::string page(std::optional<std::int64_t> before, std::optional<std::uint64_t> limit = {},
                   std::optional<std::string> room = {}) {
    auto answer = chat_history_page(db_, api::ChatHistoryQuery{room, before, limit});
    // A failed query is returned as its error text, so a refusal such as the 404 for room w2 is
    // compared in the same way as a page.
    if (!answer) return tallyport::testing::ErrorText(answer);
    const auto& messages = answer->find("messages")->as_array();
    std::string out = messages.empty()
                          ? "empty"
                          : std::to_string(messages.front().find("id")->as_u64()) + ".." +
                                std::to_string(messages.back().find("id")->as_u64());
    return out + " " + compact(*answer->find("has_more")) + " " +
           compact(*answer->find("next_before"));
  }
};

TEST_F(HistoryTest, PagesBackwardsThroughARoom) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  for (int i = 0; i < 250; ++i) message(ann, std::nullopt, "m");
  // Takes ID 251 from the shared sequence, so the team room must still end at 250.
  message(ann, std::string("w1"), "elsewhere");
  EXPECT_EQ(page(std::nullopt), "151..250 true 151");
  EXPECT_EQ(page(151), "51..150 true 51");
  // The cursor is exclusive: 51 leaves 1..50. next_before is still 1 there, and following it gives
  // the empty page with null.
  EXPECT_EQ(page(51), "1..50 false 1");
  EXPECT_EQ(page(1), "empty false null");
  EXPECT_EQ(page(1000), "151..250 true 151");
  // Limits are clamped, not refused: 0 returns one message and 1000 returns 100.
  EXPECT_EQ(page(std::nullopt, 0), "250..250 true 250");
  EXPECT_EQ(page(std::nullopt, 1000), "151..250 true 151");
  EXPECT_EQ(page(std::nullopt, {}, "w1"), "251..251 false 251");
  EXPECT_EQ(page(std::nullopt, {}, "w2"), "404 " + api::ApiError::not_found().body());

  auto answer = chat_history_page(db_, api::ChatHistoryQuery{});
  ASSERT_OK(answer);
  EXPECT_EQ(compact(*answer).substr(0, 27), R"({"has_more":true,"messages")");
}

TEST_F(HistoryTest, HandlerChecksTheRoomAndTheCursor) {
  const api::ApiError bad_room = api::ApiError::invalid_request("The workflow ID is invalid.");
  const api::ApiError bad_cursor =
      api::ApiError::invalid_request("The history cursor must be a positive message ID.");
  EXPECT_EQ(check_chat_history_query({std::string(129, 'w'), {}, {}}).error(), bad_room);
  EXPECT_EQ(check_chat_history_query({std::string("a/b"), {}, {}}).error(), bad_room);
  EXPECT_EQ(check_chat_history_query({{}, 0, {}}).error(), bad_cursor);
  EXPECT_EQ(check_chat_history_query({{}, -1, {}}).error(), bad_cursor);
  // "null" is an ordinary room ID, and limit 0 passes because the page query clamps it.
  EXPECT_OK(check_chat_history_query({std::string("null"), 1, 0}));
}

}  // namespace
}  // namespace tallyport::server
