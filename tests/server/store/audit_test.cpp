/*
 * Checks that audit rows are written under a known actor and read back in pages. The fixture
 * inserts the actor and one workflow, append() adds rows at a fixed time, and page() reads those
 * after a cursor as a JSON object with the events, a has_more flag and the next cursor. Row ids
 * count up from 1 in each fresh database, so the tests can name cursors as plain numbers.
 */
#include "server/store/audit.h"

#include <string>

#include "base/json/writer.h"
#include "server/store/store_test_support.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using testing::migrated_memory_database;
using testing::query_integer;

// The id must match the user inserted by SetUp, since the audit table has a foreign key to its
// actor.
const api::User kActor{
    "u1",        "Ann", api::TeamRole::admin, api::AccountKind::human, "2026-01-01T00:00:00+00:00",
    std::nullopt};
const base::FixedClock kClock(base::Timestamp{1772366400, 0});  // 2026-03-01T12:00:00Z

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(
        db_.execute("INSERT INTO users(id,name,role,token_hash,created_at) "
                    "VALUES('u1','Ann','admin','h','t');"
                    "INSERT INTO workflows VALUES('w1','one',1,'{}',NULL,'{}','t');"));
  }
  // A failed ASSERT_OK in here returns from this helper only; the calling test goes on.
  void append(std::optional<std::string> workflow, json::Value details = json::Value::Object{}) {
    ASSERT_OK(insert_audit_row(db_, kActor,
                               AuditEntry{std::move(workflow), api::AuditAction::review_decide, 3,
                                          "c", std::move(details)},
                               kClock));
  }
  // Throws on failure because ASSERT macros need a function returning void; GoogleTest reports the
  // exception as a failure of the test. The cursor is exclusive: after = 2 starts at a later id.
  json::Value page(std::int64_t after, std::optional<std::uint64_t> limit,
                   std::optional<std::string> workflow = std::nullopt) {
    auto result = query_audit_page(db_, workflow, after, limit);
    if (!result) throw std::runtime_error(result.error().to_string());
    return std::move(*result);
  }
  base::SqliteConnection db_ = migrated_memory_database();
};

TEST_F(AuditTest, RowReadsBackAsAnEventWithSortedKeys) {
  json::Value details{json::Value::Object{}};
  // Set in reverse alphabetical order, so that the expected text below shows the keys being
  // sorted.
  details.set("user_id", "u2");
  details.set("role", "viewer");
  append("w1", details);
  ASSERT_OK(insert_audit_row(db_, kActor,
                             AuditEntry{std::nullopt, api::AuditAction::user_revoke, std::nullopt,
                                        "h2", json::Value::Object{}},
                             kClock));
  EXPECT_EQ(json::to_compact(page(0, std::nullopt)),
            R"({"events":[)"
            R"({"action":"review.decide","actor_id":"u1","actor_name":"Ann","content_hash":"c",)"
            R"("created_at":"2026-03-01T12:00:00+00:00","details":{"role":"viewer","user_id":)"
            R"("u2"},"id":1,"revision":3,"workflow_id":"w1"},)"
            R"({"action":"user.revoke","actor_id":"u1","actor_name":"Ann","content_hash":"h2",)"
            R"("created_at":"2026-03-01T12:00:00+00:00","details":{},"id":2,"revision":null,)"
            R"("workflow_id":null}],"has_more":false,"next_after":2})");
  const json::Value one = page(0, std::nullopt, "w1");
  EXPECT_EQ(one.find("events")->as_array().size(), 1u);
  // An empty page hands back the cursor it was given, here 0, so a caller can poll again from the
  // same place.
  EXPECT_EQ(json::to_compact(page(0, std::nullopt, "w2")),
            R"({"events":[],"has_more":false,"next_after":0})");
}

TEST_F(AuditTest, LimitsAndCursor) {
  // Gives ids 1 to 600. Even i belongs to w1, which therefore owns the 300 odd ids, the last being
  // 599.
  for (int i = 0; i < 600; ++i)
    append(i % 2 == 0 ? std::optional<std::string>("w1") : std::nullopt);
  // No limit means 100, 0 is raised to 1, and anything above 500 is cut to 500. The pairs at 590
  // and 589 test the edge of has_more: after 590 the ten rows 591 to 600 are the last, while after
  // 589 the page ends at 599 and row 600 remains.
  const struct {
    std::int64_t after;
    std::optional<std::uint64_t> limit;
    std::size_t events;
    bool has_more;
    std::int64_t next_after;
  } cases[] = {
      {0, std::nullopt, 100, true, 100},
      {0, 0, 1, true, 1},
      {0, 1, 1, true, 1},
      {0, 500, 500, true, 500},
      {0, 501, 500, true, 500},
      {0, 10000, 500, true, 500},
      {590, 10, 10, false, 600},
      {589, 10, 10, true, 599},
      {600, 5, 0, false, 600},
      {9000, std::nullopt, 0, false, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    SCOPED_TRACE(c.limit.value_or(9999));
    const json::Value p = page(c.after, c.limit);
    EXPECT_EQ(p.find("events")->as_array().size(), c.events);
    EXPECT_EQ(p.find("has_more")->as_bool(), c.has_more);
    EXPECT_EQ(json::to_compact(*p.find("next_after")), std::to_string(c.next_after));
  }
  // Paging one workflow walks only its rows.
  const json::Value w = page(0, 500, "w1");
  EXPECT_EQ(w.find("events")->as_array().size(), 300u);
  EXPECT_FALSE(w.find("has_more")->as_bool());
  EXPECT_EQ(json::to_compact(*w.find("next_after")), "599");
}

// Two 5 MiB rows do not share a page, so the first two pages stop after one event with has_more
// set, although the default limit would allow 100. The 9 MiB row still comes back as the first
// event of its page; otherwise a reader could never get past it.
TEST_F(AuditTest, DetailBytesEndAPageButNeverBeforeItsFirstEvent) {
  const std::string five_mib(5u * 1024 * 1024, 'x');
  append(std::nullopt, json::Value(five_mib));
  append(std::nullopt, json::Value(five_mib));
  append(std::nullopt, json::Value(std::string(9u * 1024 * 1024, 'y')));
  for (std::int64_t after : {0, 1, 2}) {
    const json::Value p = page(after, std::nullopt);
    EXPECT_EQ(p.find("events")->as_array().size(), 1u) << after;
    EXPECT_EQ(p.find("has_more")->as_bool(), after < 2) << after;
  }
}

TEST_F(AuditTest, StoredDetailsThatAreNotJsonFailThePage) {
  append(std::nullopt);
  // The text is parsed when the page is read, and one bad row fails the whole page instead of
  // being skipped.
  ASSERT_OK(db_.execute("UPDATE audit SET details_json='{oops'"));
  EXPECT_FALSE(query_audit_page(db_, std::nullopt, 0, std::nullopt).has_value());
}

// The workflow is null here, so the actor's id is the reference that fails.
TEST_F(AuditTest, RowForAnUnknownActorIsRefusedByTheDatabase) {
  api::User ghost = kActor;
  ghost.id = "nobody";
  EXPECT_EQ(
      tallyport::testing::ErrorText(insert_audit_row(
          db_, ghost,
          AuditEntry{std::nullopt, api::AuditAction::user_revoke, std::nullopt, "h", {}}, kClock)),
      "FOREIGN KEY constraint failed");
  EXPECT_EQ(query_integer(db_, "SELECT COUNT(*) FROM audit"), 0);
}

}  // namespace
}  // namespace tallyport::server
