/*
 * Checks how the activity, message and edit feeds of a room are cut into pages. Each test fills
 * the database through the fixture, reads one feed from a cursor and reduces the page to a
 * PageShape, so one comparison covers bounds, count, next cursor and both flags. A cursor of 0
 * gives the newest 100 rows, while a later cursor gives up to 100 rows that follow it. The literal
 * ids hold because rows are numbered from 1 in the order the test inserts them.
 */
#include "server/collaboration/sync_pages.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;

// The ids of a page's items, its next cursor and its flags.
struct PageShape {
  // first and last stay 0 for an empty page; real ids start at 1 here, so the two cannot be mixed
  // up.
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::size_t size = 0;
  std::int64_t next = 0;
  bool has_more = false;
  bool has_older = false;
  bool operator==(const PageShape&) const = default;
};

// GoogleTest prints both shapes with this when a comparison fails, for example 51..150 (100) next
// 150 more 0 older 0.
std::ostream& operator<<(std::ostream& out, const PageShape& p) {
  return out << p.first << ".." << p.last << " (" << p.size << ") next " << p.next << " more "
             << p.has_more << " older " << p.has_older;
}

// Edit events carry their id under event_id, hence the parameter. The key must exist in the items,
// because the result of find is dereferenced unchecked.
PageShape shape(const SyncPage& page, const char* id_key = "id") {
  PageShape out{0, 0, page.items.size(), page.next, page.has_more, page.has_older};
  if (!page.items.empty()) {
    out.first = static_cast<std::int64_t>(page.items.front().find(id_key)->as_u64());
    out.last = static_cast<std::int64_t>(page.items.back().find(id_key)->as_u64());
  }
  return out;
}

class SyncPagesTest : public testing::CollaborationFixture {};

TEST_F(SyncPagesTest, ActivityPagesForwardAfterItsFirstNewestPage) {
  workflow("w1", "One");
  for (int i = 0; i < 150; ++i) audit(std::string("w1"));
  // Of 150 rows, cursor 0 gives 51 to 150 and raises no flag for the 50 left out. Cursor 10 gives
  // 11 to 110 and sets has_more, as 40 rows remain; passing 110 back fetches those.
  const struct {
    std::int64_t after;
    PageShape expected;
  } cases[] = {
      {0, {51, 150, 100, 150, false, false}},
      {10, {11, 110, 100, 110, true, false}},
      {110, {111, 150, 40, 150, false, false}},
      {150, {0, 0, 0, 150, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    auto page = activity_since(db_, std::string("w1"), c.after);
    ASSERT_OK(page);
    EXPECT_EQ(shape(*page), c.expected);
  }
  // w2 was never created, yet the feed answers with an empty page and hands the cursor 57 back, so
  // a caller can go on polling with it.
  auto empty = activity_since(db_, std::string("w2"), 57);
  ASSERT_OK(empty);
  EXPECT_EQ(shape(*empty), (PageShape{0, 0, 0, 57, false, false}));
}

TEST_F(SyncPagesTest, ActivityOfTheTeamRoomIsEveryRowAndLargeDetailsAreANotice) {
  workflow("w1", "One");
  // The JSON around the letters takes 8 bytes, so this row has exactly 16384 bytes and is still
  // returned whole. The next row is one byte longer and is replaced by the notice.
  audit(std::nullopt, "{\"a\":\"" + std::string(16384 - 8, 'x') + "\"}");
  audit(std::string("w1"), "{\"a\":\"" + std::string(16385 - 8, 'x') + "\"}");
  // For activity, no room means the rows of w1 as well; for messages it means the team room alone.
  auto team = activity_since(db_, std::nullopt, 0);
  ASSERT_OK(team);
  ASSERT_EQ(team->items.size(), 2u);
  EXPECT_EQ(team->items[0].find("details_bytes")->as_u64(), 16384u);
  EXPECT_EQ(team->items[0].find("details_truncated")->as_bool(), false);
  const Json& large = team->items[1];
  EXPECT_EQ(compact(*large.find("details")),
            R"({"summary":"Large event details are available through the full audit endpoint."})");
  EXPECT_EQ(large.find("details_bytes")->as_u64(), 16385u);
  EXPECT_EQ(compact(*large.find("workflow_id")), R"("w1")");
  EXPECT_EQ(compact(*large.find("revision")), "null");
  auto room = activity_since(db_, std::string("w1"), 0);
  ASSERT_OK(room);
  EXPECT_EQ(room->items.size(), 1u);

  // Stored details that do not read fail the feed, whichever room meets them.
  ASSERT_OK(db_.execute("UPDATE audit SET details_json='{' WHERE id=2"));
  EXPECT_EQ(activity_since(db_, std::string("w1"), 0).error(), api::ApiError::internal());
}

TEST_F(SyncPagesTest, MessagesOfARoomPageLikeActivityAndReportOlderOnes) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  for (int i = 0; i < 250; ++i) message(ann, std::nullopt, "m" + std::to_string(i));
  message(ann, std::string("w1"), "elsewhere");  // id 251, another room
  // Cursor 0 leaves 1 to 150 behind and says so through has_older. Cursor 250 stays empty although
  // message 251 exists, because that one belongs to w1.
  const struct {
    std::int64_t after;
    PageShape expected;
  } cases[] = {
      {0, {151, 250, 100, 250, false, true}},
      {100, {101, 200, 100, 200, true, false}},
      {250, {0, 0, 0, 250, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    auto page = messages_since(db_, std::nullopt, c.after);
    ASSERT_OK(page);
    EXPECT_EQ(shape(*page), c.expected);
  }
  auto room = messages_since(db_, std::string("w1"), 0);
  ASSERT_OK(room);
  EXPECT_EQ(shape(*room), (PageShape{251, 251, 1, 251, false, false}));
}

TEST_F(SyncPagesTest, EditEventsCarryTheirMessageAsItStandsNow) {
  const api::User ann = member("Ann");
  const api::User bob = member("Bob");
  const std::int64_t id = message(ann, std::nullopt, "hi @Bob");
  edit(id, std::nullopt, {bob}, "2026-03-01T12:01:00+00:00");
  edit(id, std::nullopt, {}, "2026-03-01T12:02:00+00:00");
  auto page = edit_events_since(db_, std::nullopt, 0);
  ASSERT_OK(page);
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(shape(*page, "event_id"), (PageShape{1, 2, 2, 2, false, false}));
  // Both events show version 2 of the message, not the version each edit produced.
  EXPECT_EQ(*page->items[0].find("message"), *page->items[1].find("message"));
  EXPECT_EQ(page->items[0].find("message")->find("edit_version")->as_u64(), 2u);

  // With these there are 101 events, one more than a page holds, so event 1 drops out of the
  // newest page.
  for (int i = 0; i < 99; ++i) edit(id, std::nullopt, {});
  auto full = edit_events_since(db_, std::nullopt, 0);
  ASSERT_OK(full);
  // Edit events never report older ones.
  EXPECT_EQ(shape(*full, "event_id"), (PageShape{2, 101, 100, 101, false, false}));
}

}  // namespace
}  // namespace tallyport::server
