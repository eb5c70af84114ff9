/*
 * Checks the in-memory presence table together with the database lookup that turns its sessions
 * into a member list. The tests sync sessions through touch, move the fixture's monotonic clock by
 * hand to age them, and read the outcome through listed. Listing is not a pure read: it also drops
 * sessions whose user may not appear, so the table's size can change after it.
 */
#include "server/collaboration/presence.h"

#include "server/collaboration/collaboration_fixture.h"

namespace tallyport::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::compact;

// Writes n as the last 12 hex digits after a fixed prefix of 24 characters, which is why listed
// can recover it with substr(24). The buffer holds 36 characters and the terminator; n = 30 ends
// in 00000000001e.
std::string session(unsigned n) {
  char id[37];
  std::snprintf(id, sizeof id, "5e550000-0000-4000-8000-%012x", n);
  return id;
}

class PresenceTest : public testing::CollaborationFixture {
 protected:
  // Passes both clocks: the tests age sessions by advancing monotonic_ alone, while the listed
  // last_seen_at is a calendar time.
  api::ApiResult<void> touch(const api::User& who, unsigned n, const RoomId& room = std::nullopt,
                             const std::string& view = "chat", bool typing = false) {
    return table_.touch(who.id, PresenceUpdate{session(n), room, view, std::nullopt, typing},
                        monotonic_, clock_);
  }
  // "name:session number" of the listed sessions, in list order.
  std::vector<std::string> listed(const RoomId& room = std::nullopt) {
    auto members = presence_members(table_, db_, room, monotonic_);
    EXPECT_OK(members);
    std::vector<std::string> out;
    for (const auto& item : *members) {
      const std::string& id = item.find("session_id")->as_string();
      out.push_back(item.find("name")->as_string() + ":" +
                    std::to_string(std::stoul(id.substr(24), nullptr, 16)));
    }
    return out;
  }

  PresenceTable table_;
};

TEST_F(PresenceTest, SessionsExpireThirtySecondsAfterTheirLastSync) {
  const api::User ann = member("Ann");
  ASSERT_OK(touch(ann, 1));
  monotonic_.advance(milliseconds(10'000));
  ASSERT_OK(touch(ann, 2));
  // Session 1 is now 29.9 seconds old and still listed. The next 100 ms bring it to exactly 30
  // seconds, which already counts as expired, while session 2 is only 20 seconds old.
  monotonic_.advance(milliseconds(19'900));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Ann:1", "Ann:2"}));
  monotonic_.advance(milliseconds(100));
  EXPECT_EQ(listed(), std::vector<std::string>{"Ann:2"});
  monotonic_.advance(seconds(20));
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

TEST_F(PresenceTest, ANinthSessionEvictsTheLeastRecentlySyncedOne) {
  const api::User ann = member("Ann");
  // The one-second gaps give each session a distinct sync time, and the 8 seconds in total stay
  // well below the 30-second expiry, so only eviction can remove one.
  for (unsigned n = 1; n <= 8; ++n) {
    ASSERT_OK(touch(ann, n));
    monotonic_.advance(seconds(1));
  }
  // Leaves session 2 as the oldest, so the ninth session must push out 2 and not 1.
  ASSERT_OK(touch(ann, 1));  // now the most recent
  ASSERT_OK(touch(ann, 9));
  const auto sessions = listed();
  ASSERT_EQ(sessions.size(), 8u);
  EXPECT_EQ(std::count(sessions.begin(), sessions.end(), "Ann:2"), 0);
  // Session 1 was synced after 3 to 8 and still comes first, so the list is not ordered by
  // recency.
  EXPECT_EQ(sessions.front(), "Ann:1");
}

TEST_F(PresenceTest, TheTableHoldsAtMostOneThousandTwentyFourSessions) {
  std::vector<api::User> people;
  for (int i = 0; i < 128; ++i) people.push_back(member("M" + std::to_string(i)));
  // n / 8 gives each of the 128 members eight sessions and fills the table exactly. Member 3 owns
  // sessions 24 to 31, which is why session 30 below is a refresh.
  for (unsigned n = 0; n < 1024; ++n) ASSERT_OK(touch(people[n / 8], n));
  const api::User late = member("Late");
  // Late has no session of their own to give up, and another member's session is not evicted to
  // make room.
  EXPECT_EQ(touch(late, 5000).error(),
            (api::ApiError{
                429, "presence_limit",
                "The active-session limit is reached. Close an unused team window and retry."}));
  EXPECT_OK(touch(people[3], 30));    // an existing session is refreshed
  EXPECT_OK(touch(people[3], 6000));  // a member with 8 evicts one of their own
  EXPECT_EQ(table_.sessions().size(), 1024u);
}

TEST_F(PresenceTest, ListsActiveHumanMembersOfTheRoomInKeyOrderWithSortedKeys) {
  workflow("w1", "One");
  const api::User ann = member("Ann", api::TeamRole::reviewer);
  const api::User bob = member("Bob");
  const api::User reader = member("Reader", api::TeamRole::feed_reader);
  // Bob syncs before Ann, so finding Ann first below rules out arrival order. He also sends typing
  // from the review view, which must come back as false.
  ASSERT_OK(touch(bob, 2, std::string("w1"), "review", true));
  ASSERT_OK(touch(ann, 1, std::nullopt, "chat", true));
  // The table accepts a feed reader's session; it is the listing that leaves it out and removes
  // it.
  ASSERT_OK(touch(reader, 3));
  // Every room in the team room; only its own in a workflow room.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Ann:1", "Bob:2"}));
  EXPECT_EQ(listed(std::string("w1")), std::vector<std::string>{"Bob:2"});
  // The feed reader's session is gone for good.
  EXPECT_EQ(table_.sessions().size(), 2u);

  auto members = presence_members(table_, db_, std::nullopt, monotonic_);
  ASSERT_OK(members);
  EXPECT_EQ(compact(members->at(0)),
            R"({"kind":"human","last_seen_at":"2026-03-01T12:00:00+00:00","name":"Ann",)"
            R"("role":"reviewer","selected_ioc":null,"session_id":")" +
                session(1) + R"(","typing":true,"user_id":")" + ann.id +
                R"(","view":"chat","workflow_id":null})");
  // Typing counts only in the chat view.
  EXPECT_EQ(members->at(1).find("typing")->as_bool(), false);

  // Revokes Bob directly in the database without telling the table, so the listing has to notice
  // it from the user's row.
  ASSERT_OK(
      db_.execute("UPDATE users SET revoked_at='2026-03-01T12:00:01+00:00' WHERE name='Bob'"));
  EXPECT_EQ(listed(std::string("w1")), std::vector<std::string>{});
  EXPECT_EQ(listed(), std::vector<std::string>{"Ann:1"});
}

TEST_F(PresenceTest, LeaveEndsOnlyTheCallersOwnSession) {
  const api::User ann = member("Ann");
  const api::User bob = member("Bob");
  ASSERT_OK(touch(ann, 1));
  // Knowing a session ID is not enough to end it: a leave with the wrong owner, or with an unknown
  // ID, changes nothing and reports nothing.
  table_.leave(bob.id, session(1));
  table_.leave(ann.id, session(99));
  EXPECT_EQ(listed(), std::vector<std::string>{"Ann:1"});
  table_.leave(ann.id, session(1));
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallyport::server
