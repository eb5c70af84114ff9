/*
 * Tests the room list, its unread and mention counters, the read cursors and the notification
 * lists. A mark moves a member's cursor in one room, and that cursor together with the member's
 * created_at decides what counts as unread. The main safeguard is a comparison of two routes to
 * the same answer: the functions under test, and slow reference queries that apply the rules to
 * each message. A random sequence of posts, edits and marks drives both. The last test covers
 * marks whose log flush is left to the caller, on a database file and in memory.
 */
#include "server/collaboration/rooms.h"

#include <random>

#include "server/collaboration/collaboration_fixture.h"
#include "server/collaboration/notifications.h"
#include "server/store/accounts.h"
#include "server/store/store_test_support.h"
#include "server/store/team_database.h"
#include "support/scratch_dir.h"

namespace tallyport::server {
namespace {

using testing::compact;
using testing::Json;
using testing::parse_json;

// The counters and notifications as the plain rules state them, walking every message's
// mention list: what the indexed queries must always agree with.
constexpr std::string_view kPlainCounts =
    "SELECT COUNT(*),COALESCE(SUM(CASE WHEN EXISTS(SELECT 1 FROM json_each(m.mentions_json) "
    "mention WHERE json_extract(mention.value,'$.user_id')=?2) OR EXISTS(SELECT 1 FROM "
    "chat_messages parent WHERE parent.id=m.reply_to AND parent.actor_id=?2) THEN 1 ELSE 0 "
    "END),0) FROM chat_messages m WHERE m.workflow_id IS ?1 AND m.id>?3 AND m.actor_id<>?2 AND "
    "m.created_at>=?4";
// Takes the same parameters as kPlainCounts: room, member, read cursor and the member's start.
// Messages by the member or from before that start are dropped; of the rest, a row is listed if it
// is unread, mentions the member or replies to them. IS is needed because the team room is NULL,
// which = would never match. The json() calls yield real booleans, and the keys are written in
// alphabetical order because the result is compared as text with the compact output.
constexpr std::string_view kPlainNotifications =
    "SELECT json_object('actor_name',m.actor_name,'created_at',m.created_at,'edited_at',"
    "m.edited_at,'mention',json(CASE WHEN mention THEN 'true' ELSE 'false' END),'message_id',"
    "m.id,'preview',substr(m.body,1,240),'reply',json(CASE WHEN reply THEN 'true' ELSE 'false' "
    "END),'unread',json(CASE WHEN m.id>?3 AND m.created_at>=?4 THEN 'true' ELSE 'false' END)) "
    "FROM (SELECT m.*,EXISTS(SELECT 1 FROM json_each(m.mentions_json) mention WHERE "
    "json_extract(mention.value,'$.user_id')=?2) AS mention,EXISTS(SELECT 1 FROM chat_messages "
    "parent WHERE parent.id=m.reply_to AND parent.actor_id=?2) AS reply FROM chat_messages m) m "
    "WHERE m.workflow_id IS ?1 AND m.actor_id<>?2 AND m.created_at>=?4 AND (m.id>?3 OR mention "
    "OR reply) ORDER BY m.id DESC LIMIT 30";

class RoomsTest : public testing::CollaborationFixture {
 protected:
  // "key unread/mentions read:last" of every room.
  std::vector<std::string> summary(const api::User& who, RoomCountCache* cache = nullptr) {
    // Without a cache the counters are counted whole; with one they may be carried forward from an
    // earlier call. Callers use both forms to compare them.
    auto rooms = chat_rooms(db_, who, cache);
    EXPECT_OK(rooms);
    std::vector<std::string> out;
    if (!rooms) return out;
    for (const Json& room : *rooms) {
      out.push_back(room.find("room_key")->as_string() + " " +
                    std::to_string(room.find("unread")->as_u64()) + "/" +
                    std::to_string(room.find("mentions")->as_u64()) + " " +
                    std::to_string(room.find("last_read_id")->as_u64()) + ":" +
                    std::to_string(room.find("last_message_id")->as_u64()));
    }
    return out;
  }

  // Renders the reference counts in the same format as summary. The rooms must be given in the
  // order chat_rooms lists them, team room first and then by name, because the two vectors are
  // compared element by element.
  std::vector<std::string> plain_summary(const api::User& who, const std::vector<RoomId>& rooms) {
    std::vector<std::string> out;
    for (const RoomId& room : rooms) {
      // The cursor comes from the same function the rest of the code uses, so the counts are
      // recomputed independently but the cursor is not.
      auto cursor = room_read_cursor(db_, who.id, room);
      EXPECT_OK(cursor);
      auto counts = db_.prepare(kPlainCounts);
      EXPECT_OK(counts->bind_all(room, who.id, *cursor, who.created_at));
      EXPECT_TRUE(*counts->step());
      // MAX over a room without messages is NULL, so COALESCE turns it into the 0 that the room
      // list reports.
      auto latest =
          db_.prepare("SELECT COALESCE(MAX(id),0) FROM chat_messages WHERE workflow_id IS ?1");
      EXPECT_OK(latest->bind_all(room));
      EXPECT_TRUE(*latest->step());
      out.push_back(room_key(room) + " " + std::to_string(counts->column_int64(0)) + "/" +
                    std::to_string(counts->column_int64(1)) + " " + std::to_string(*cursor) + ":" +
                    std::to_string(latest->column_int64(0)));
    }
    return out;
  }

  std::string plain_notifications(const api::User& who, const RoomId& room) {
    auto cursor = room_read_cursor(db_, who.id, room);
    auto list = db_.prepare(kPlainNotifications);
    EXPECT_OK(list->bind_all(room, who.id, *cursor, who.created_at));
    std::string out = "[";
    while (*list->step()) {
      // The text starts as "[", so a length above 1 means a row has already been added and needs a
      // comma before the next.
      if (out.size() > 1) out += ",";
      out += list->column_text(0);
    }
    return out + "]";
  }

  std::string notifications(const api::User& who, const RoomId& room) {
    auto list = chat_notifications(db_, who, room, kNotificationLimit);
    EXPECT_OK(list);
    // A failed call yields an empty string, which cannot equal the reference list, since that is
    // at least "[]".
    return list ? compact(Json(*list)) : "";
  }

  api::ApiResult<Json> mark(const api::User& who, const RoomId& room,
                            std::optional<std::int64_t> last_read) {
    return mark_chat_read_body(db_, who, api::ReadRequest{{}, room, last_read}, nullptr, clock_);
  }
};

TEST_F(RoomsTest, TheTeamRoomComesFirstThenWorkflowsByNameIgnoringAsciiCase) {
  // Inserted in reverse, so the expected order cannot come from insertion. "Alpha" and "alpha" tie
  // when case is ignored, and w1 is expected first although it was stored last.
  workflow("w3", "beta");
  workflow("w2", "alpha");
  workflow("w1", "Alpha");
  const api::User ann = member("Ann");
  auto rooms = chat_rooms(db_, ann, nullptr);
  ASSERT_OK(rooms);
  std::vector<std::string> names;
  for (const Json& room : *rooms) names.push_back(room.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Team room", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(compact(rooms->at(0)),
            R"({"last_message_id":0,"last_read_id":0,"mentions":0,"name":"Team room",)"
            R"("room_key":"team","unread":0,"workflow_id":null})");
  EXPECT_EQ(compact(*rooms->at(1).find("room_key")), R"("workflow:w1")");
}

TEST_F(RoomsTest, CountersFollowTheCursorTheAuthorAndTheMembersStart) {
  const api::User ann = member("Ann");
  const api::User bob = member("Bob");
  // Late's start equals the time of Bob's first message to the second, and that message counts, so
  // the start is an inclusive bound.
  const api::User late = member("Late", api::TeamRole::viewer, "2026-03-01T12:00:00+00:00");
  const std::int64_t ann_says = message(ann, std::nullopt, "hello", "2026-02-01T00:00:00+00:00");
  message(bob, std::nullopt, "hi @Ann", "2026-03-01T12:00:00+00:00", ann_says, {ann, late});
  // Message 3 has a higher ID than message 2 but an earlier time, and mentions Late before that
  // account began. It must not count, so Late's 2/1 comes from messages 2 and 4.
  message(bob, std::nullopt, "for @Late", "2026-02-02T00:00:00+00:00", std::nullopt, {late});
  message(ann, std::nullopt, "own", "2026-03-01T12:00:01+00:00");
  // Ann: Bob's two messages; one mentions her and replies to her, and counts once. Her own
  // do not count. Late joined after two of the messages and counts neither of them.
  EXPECT_EQ(summary(ann), std::vector<std::string>{"team 2/1 0:4"});
  EXPECT_EQ(summary(late), std::vector<std::string>{"team 2/1 0:4"});

  // Leaves messages 3 and 4 above the cursor. Message 4 is Ann's own, so one unread message
  // remains, and it does not mention her.
  auto marked = mark(ann, std::nullopt, 2);
  ASSERT_OK(marked);
  EXPECT_EQ(marked->find("last_read_id")->as_u64(), 2u);
  EXPECT_EQ(summary(ann), std::vector<std::string>{"team 1/0 2:4"});
  // The cursor never falls back and never passes the newest message.
  ASSERT_OK(mark(ann, std::nullopt, 1));
  EXPECT_EQ(summary(ann), std::vector<std::string>{"team 1/0 2:4"});
  // 90 lies beyond the newest message, so the stored cursor becomes 4.
  ASSERT_OK(mark(ann, std::nullopt, 90));
  EXPECT_EQ(summary(ann), std::vector<std::string>{"team 0/0 4:4"});
  // A mark without an id reads the room's newest message.
  auto whole = mark(late, std::nullopt, std::nullopt);
  ASSERT_OK(whole);
  // The list is not empty although everything is read: message 2 mentions Late and stays listed.
  EXPECT_EQ(compact(*whole).substr(0, 37), R"({"last_read_id":4,"notifications":[{")");
  EXPECT_EQ(mark(ann, std::string("nowhere"), 1).error(), api::ApiError::not_found());
}

TEST_F(RoomsTest, AMarkOfAnEmptyRoomStoresZeroAndRewritesItsTime) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  // The newest ID of an empty room is 0, so the requested 5 is cut down to 0 and a row is still
  // stored.
  ASSERT_OK(mark(ann, std::string("w1"), 5));
  EXPECT_EQ(count("SELECT last_read_id FROM chat_room_reads WHERE room_key='workflow:w1'"), 0);
  clock_.set(base::Timestamp{1772366460, 0});
  // The cursor stays at 0, so only updated_at can show that the second mark wrote to the row.
  ASSERT_OK(mark(ann, std::string("w1"), 0));
  auto time = db_.prepare("SELECT updated_at FROM chat_room_reads");
  ASSERT_TRUE(*time->step());
  EXPECT_EQ(time->column_text(0), "2026-03-01T12:01:00+00:00");
}

TEST_F(RoomsTest, MarkChecksRefuseABadRoomAndANegativeCursor) {
  EXPECT_EQ(check_read_request({{}, std::string("a b"), {}}).error(),
            api::ApiError::invalid_request("The workflow ID is invalid."));
  EXPECT_EQ(check_read_request({{}, {}, -1}).error(),
            api::ApiError::invalid_request("Read cursor must be non-negative."));
  // Zero is valid here, meaning nothing read yet, unlike the history cursor, which must be
  // positive.
  EXPECT_OK(check_read_request({{}, {}, 0}));
}

TEST_F(RoomsTest, NotificationsListWhatConcernsTheMemberNewestFirst) {
  workflow("w1", "One");
  const api::User ann = member("Ann");
  const api::User bob = member("Bob");
  const std::int64_t first = message(ann, std::string("w1"), "question");
  const std::int64_t reply =
      message(bob, std::string("w1"), "answer", "2026-03-01T12:00:00+00:00", first);
  // Replies to message 2, which is Bob's own, so it does not concern Ann once she has read it.
  message(bob, std::string("w1"), "reply to a reply", "2026-03-01T12:00:00+00:00", reply);
  // The body is 301 characters long and the preview keeps the first 240, so the two-byte character
  // at the end is cut off with the rest.
  message(bob, std::string("w1"), std::string(300, 'x') + "\xC3\xA9", "2026-03-01T12:00:00+00:00",
          std::nullopt, {ann});
  // Moves Ann's cursor to message 4, so the three messages that follow, 5 to 7, are the unread
  // ones.
  ASSERT_OK(mark(ann, std::string("w1"), std::nullopt));
  for (int i = 0; i < 3; ++i) message(bob, std::string("w1"), "chatter");
  const std::string listed = notifications(ann, std::string("w1"));
  EXPECT_EQ(listed, plain_notifications(ann, std::string("w1")));
  // Three unread, then the read mention and the read reply; the reply to Bob's reply and
  // Ann's own message are not listed.
  auto list = parse_json(listed);
  ASSERT_EQ(list.as_array().size(), 5u);
  EXPECT_EQ(compact(list.as_array()[3]),
            R"({"actor_name":"Bob","created_at":"2026-03-01T12:00:00+00:00","edited_at":null,)"
            R"("mention":true,"message_id":4,"preview":")" +
                std::string(240, 'x') + R"(","reply":false,"unread":false})");
  EXPECT_EQ(list.as_array()[4].find("message_id")->as_u64(), 2u);
  EXPECT_EQ(list.as_array()[4].find("reply")->as_bool(), true);

  // Adds messages 8 to 47. With 43 unread, the limit of 30 keeps the newest, 47 down to 18, and
  // pushes out the older mention and reply.
  for (int i = 0; i < 40; ++i) message(bob, std::string("w1"), "more");
  auto many = parse_json(notifications(ann, std::string("w1")));
  ASSERT_EQ(many.as_array().size(), 30u);
  EXPECT_EQ(many.as_array().front().find("message_id")->as_u64(), 47u);
  EXPECT_EQ(many.as_array().back().find("message_id")->as_u64(), 18u);
}

// Messages, replies, mentions, edits and marks in random order, with message times that go
// back now and then: the indexed counters, moved from the cache or counted whole, and the
// notification lists always equal the plain rules.
TEST_F(RoomsTest, IndexedCountersAndNotificationsAgreeWithThePlainRules) {
  workflow("w1", "One");
  workflow("w2", "Two");
  // Cy and Di start at 12:00:30 and 12:05:00, within the hour the message times are drawn from, so
  // messages can fall before or after a member's start.
  std::vector<api::User> people = {
      member("Ann"), member("Bob"), member("Cy", api::TeamRole::admin, "2026-03-01T12:00:30+00:00"),
      member("Di", api::TeamRole::viewer, "2026-03-01T12:05:00+00:00")};
  const std::vector<RoomId> rooms = {std::nullopt, std::string("w1"), std::string("w2")};
  // The fixed seed repeats the same sequence, so a failing step number can be reproduced. The
  // engine's output is set by the C++ standard, and taking a remainder avoids the library
  // distributions, whose results may differ between implementations.
  std::mt19937 random(20260301);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::pair<std::int64_t, std::size_t>> sent;  // id, room index
  RoomCountCache cache;
  int minute = 0;
  for (int step = 0; step < 600; ++step) {
    const std::size_t action = pick(10);
    const api::User& who = people[pick(people.size())];
    const std::size_t r = pick(rooms.size());
    // Draws 0 to 4 post a message, 5 and 6 edit one, and 7 to 9 mark a room as read. An edit drawn
    // before anything was sent falls through to a mark.
    if (action < 5) {
      // The value counts seconds: it steps back by 3 one time in four and forward by 1 otherwise,
      // so a higher ID does not imply a later time.
      minute += pick(4) == 0 ? -3 : 1;
      char time[32];
      // Adding 60 before the last remainder keeps both fields within 0 to 59 when the count is
      // negative. Division truncates toward zero, so -3 gives 12:00:57 and -61 gives 12:59:59.
      std::snprintf(time, sizeof time, "2026-03-01T12:%02d:%02d+00:00", (minute / 60 + 60) % 60,
                    (minute % 60 + 60) % 60);
      std::optional<std::int64_t> reply_to;
      std::vector<api::User> mentions;
      // Each earlier message of the room has a one in eight chance and the last hit wins, so the
      // parent is in the same room and tends to be recent.
      for (const auto& [id, room] : sent) {
        if (room == r && pick(8) == 0) reply_to = id;
      }
      for (const api::User& p : people) {
        if (pick(4) == 0) mentions.push_back(p);
      }
      sent.emplace_back(
          message(who, rooms[r], "m" + std::to_string(step), time, reply_to, mentions), r);
    } else if (action < 7 && !sent.empty()) {
      const auto& [id, room] = sent[pick(sent.size())];
      std::vector<api::User> mentions;
      for (const api::User& p : people) {
        if (pick(3) == 0) mentions.push_back(p);
      }
      // An edit can add or drop a mention in a message the cache has already counted, so cached
      // totals must follow edits as well as new IDs.
      edit(id, rooms[room], mentions);
    } else {
      const std::int64_t latest = sent.empty() ? 0 : sent.back().first;
      // One mark in three carries no ID. The others draw from 0 to latest + 1, and latest spans
      // all rooms, so some go backwards and some go past the room's newest message.
      ASSERT_OK(mark(who, rooms[r],
                     pick(3) == 0 ? std::nullopt
                                  : std::optional<std::int64_t>(static_cast<std::int64_t>(
                                        pick(static_cast<std::size_t>(latest + 2))))));
    }
    const api::User& reader = people[pick(people.size())];
    // The reader is drawn apart from the acting member, and one cache serves all four for the
    // whole run, so a reader's entry may be several steps old when it is used again.
    ASSERT_EQ(summary(reader, &cache), plain_summary(reader, rooms)) << "step " << step;
    // Every 25th step also counts without the cache and compares the notification lists of all
    // three rooms, which separates a cache error from a query error.
    if (step % 25 == 0) {
      ASSERT_EQ(summary(reader), plain_summary(reader, rooms)) << "step " << step;
      for (const RoomId& room : rooms) {
        ASSERT_EQ(notifications(reader, room), plain_notifications(reader, room))
            << "step " << step;
      }
    }
  }
  // About half of the 600 steps should post, so this guards against a run that agrees only because
  // it had few messages.
  EXPECT_GT(sent.size(), 250u);
}

// On the team database's file a mark whose flush is left to the caller names the log to flush
// and leaves the connection writing synchronously again; in memory there is no log and the
// mark commits as usual. Either way the mark is stored and answered.
TEST(ReadMarkFlushTest, AMarkLeftToFlushNamesTheLogAndRestoresSynchronousWrites) {
  // Declared before the connection, so it is destroyed after it and the directory outlives the
  // open database.
  tallyport::testing::ScratchDir dir;
  auto file = open_team_database(dir.path());
  ASSERT_OK(file);
  base::SqliteConnection memory = testing::migrated_memory_database();
  const api::User ann{"00000001-0000-4000-8000-000000000001",
                      "Ann",
                      api::TeamRole::viewer,
                      api::AccountKind::human,
                      "2026-01-01T00:00:00+00:00",
                      std::nullopt};
  struct Case {
    base::SqliteConnection* db;
    std::string log;
  };
  // SQLite keeps the write-ahead log beside the database under the same name with "-wal" added. An
  // empty log marks the case where no name is expected.
  for (const Case& c :
       {Case{&*file, (team_database_path(dir.path()).string() + "-wal")}, Case{&memory, ""}}) {
    ASSERT_OK(insert_user_row(*c.db, ann, generate_access_token()));
    ASSERT_OK(
        c.db->execute("INSERT INTO chat_messages(client_message_id,actor_id,actor_name,body,"
                      "created_at,request_hash,actor_kind) VALUES('c','" +
                      ann.id + "','Ann','hi','2026-01-02T00:00:00+00:00','h','human')"));
    // Taken before the mark as the baseline, so the check does not depend on which setting either
    // connection uses.
    const std::int64_t synchronous = *c.db->pragma_int64("synchronous");
    // The marker tells a string that was never written from one that was set to empty.
    std::string log = "unset";
    // 7 is past the only message, so the cursor is cut down to 1.
    auto cursor = advance_read_cursor(*c.db, ann.id, std::nullopt, 7, base::system_clock(), &log);
    ASSERT_OK(cursor);
    EXPECT_EQ(*cursor, 1);
    EXPECT_EQ(log, c.log.empty() ? "unset" : c.log);
    EXPECT_EQ(*c.db->pragma_int64("synchronous"), synchronous);
    auto stored = room_read_cursor(*c.db, ann.id, std::nullopt);
    ASSERT_OK(stored);
    EXPECT_EQ(*stored, 1);
    if (!c.log.empty()) {
      // Completes the caller's part for the file: the returned name must be one that
      // flush_write_ahead_log accepts.
      EXPECT_OK(base::flush_write_ahead_log(log));
    }
  }
}

}  // namespace
}  // namespace tallyport::server
