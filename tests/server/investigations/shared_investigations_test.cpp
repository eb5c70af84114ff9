/*
 * Checks how shared reviews are stored, listed and counted, each test on its own migrated database
 * in memory. Saves go through write_shared_review_revision, and the rows, the list and the
 * sightings are then read back. The kept totals of versions and bytes are compared with a full
 * scan of the tables, because they are maintained separately and could drift. The remaining tests
 * cover filling the totals for older data, rolling them back with a save, and the limits of the
 * two listings.
 */
#include "server/investigations/shared_investigations.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "server/investigations/shared_review_schema.h"
#include "server/store/store_test_support.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using testing::query_integer;

// The totals as the tables themselves give them.
SharedReviewStorage scanned(base::SqliteConnection& db) {
  // The order is versions, then bytes. The cast to BLOB makes length() count bytes where it would
  // count characters for text, and COALESCE is needed because SUM over no rows is NULL.
  return {query_integer(db, "SELECT COUNT(*) FROM shared_review_versions"),
          query_integer(db,
                        "SELECT COALESCE(SUM(length(CAST(review_json AS BLOB))),0) FROM "
                        "shared_review_versions")};
}

// Both the kept totals and the scan are held against the expected numbers, so a failure tells
// whether the bookkeeping or the stored rows are off.
void expect_totals(base::SqliteConnection& db, std::int64_t versions, std::int64_t bytes) {
  auto kept = query_shared_review_storage(db);
  ASSERT_OK(kept);
  EXPECT_EQ(kept->versions, versions);
  EXPECT_EQ(kept->bytes, bytes);
  const SharedReviewStorage scan = scanned(db);
  EXPECT_EQ(scan.versions, versions);
  EXPECT_EQ(scan.bytes, bytes);
}

// Only the number of observations matters to these tests, so resize fills in default ones.
model::Indicator indicator(std::string id, model::DecisionState state, std::size_t observations) {
  model::Indicator out;
  out.id = std::move(id);
  out.decision.state = state;
  out.observations.resize(observations);
  return out;
}

model::Review review(std::string id, std::string title, std::vector<model::Indicator> found) {
  model::Review out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.indicators = std::move(found);
  return out;
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(SharedInvestigationsTest, SavedRevisionsKeepTheirRowsSightingsAndTotals) {
  base::SqliteConnection db = testing::migrated_memory_database();
  expect_totals(db, 0, 0);

  const model::Review three = review("inv-a", "First",
                                     {
                                         indicator(kA, model::DecisionState::needs_review, 2),
                                         indicator(kB, model::DecisionState::keep, 1),
                                         indicator(kC, model::DecisionState::exclude, 3),
                                     });
  // Two bytes and three bytes to a character: the totals count bytes.
  const std::string text1 = "{\"t\":\"\xC3\xA9\"}";
  const std::string text2 = "{\"t\":\"\xE2\x82\xAC\xE2\x82\xAC\"}";
  ASSERT_OK(
      write_shared_review_revision(db, three, text1, 1, "2026-03-01T10:00:00+00:00", std::nullopt));
  model::Review renamed = three;
  renamed.title = "Renamed";
  ASSERT_OK(
      write_shared_review_revision(db, renamed, text2, 2, "2026-03-01T11:00:00+00:00",
                                   SharedReviewSubmission{"u-rita", "2026-03-01T11:00:00+00:00"}));
  ASSERT_OK(write_shared_review_revision(db, review("inv-b", "Empty", {}), "{}", 1,
                                         "2026-03-01T10:30:00+00:00", std::nullopt));

  // Three saves leave two rows here: shared_reviews has one row per investigation with its latest
  // revision, while every revision keeps its own version and sightings. Three indicators in two
  // revisions of inv-a make the six sightings; inv-b has no indicators and so none.
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM shared_reviews"), 2);
  EXPECT_EQ(query_integer(db, "SELECT revision FROM shared_reviews WHERE id='inv-a'"), 2);
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM shared_sightings WHERE id='inv-a'"), 6);
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM shared_sightings WHERE id='inv-b'"), 0);
  // The texts take 10, 14 and 2 bytes, 26 in all. Counted in characters they would come to 9 + 10
  // + 2 = 21, so the wrong unit would be noticed.
  expect_totals(db, 3, static_cast<std::int64_t>(text1.size() + text2.size() + 2));
  auto row = shared_review_row(db, "inv-a");
  ASSERT_OK(row);
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->revision, 2);
  EXPECT_EQ((*row)->review_json, text2);
  // An id that was never saved is a success without a value, not an error.
  auto never = shared_review_revision_row(db, "inv-c");
  ASSERT_OK(never);
  EXPECT_FALSE(never->has_value());

  // Every sighting carries the current title; the latest save first, then the higher revision.
  auto sightings = shared_sighting_rows(db, kA);
  ASSERT_OK(sightings);
  EXPECT_EQ(base::json::to_compact(*sightings),
            R"([{"decision":"needs_review","id":"inv-a","observations":2,"revision":2,)"
            R"("title":"Renamed"},{"decision":"needs_review","id":"inv-a","observations":2,)"
            R"("revision":1,"title":"Renamed"}])");

  // A later save without the flag leaves the entry unsubmitted; the older submission stays.
  auto list = list_shared_investigation_rows(db);
  ASSERT_OK(list);
  EXPECT_EQ(base::json::to_compact(*list),
            R"([{"id":"inv-a","revision":2,"submitted":true,"title":"Renamed",)"
            R"("updated_at":"2026-03-01T11:00:00+00:00"},{"id":"inv-b","revision":1,)"
            R"("submitted":false,"title":"Empty","updated_at":"2026-03-01T10:30:00+00:00"}])");
  ASSERT_OK(write_shared_review_revision(db, renamed, "{}", 3, "2026-03-01T12:00:00+00:00",
                                         std::nullopt));
  list = list_shared_investigation_rows(db);
  ASSERT_OK(list);
  ASSERT_EQ(list->as_array().size(), 2u);
  // The flag describes the entry's current revision, now 3, for which nothing was submitted. inv-a
  // stays at index 0 because it has the latest save.
  EXPECT_EQ(*list->as_array()[0].find("submitted"), base::json::Value(false));
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM shared_review_submissions WHERE revision=2"),
            1);
}

// The setup removes the trigger together with the totals table, since inserts into the versions
// would otherwise fire a trigger whose table is gone. Creating the tables again must count what is
// already there: two two-byte characters and "abc" make 4 + 3 = 7 bytes in two versions.
TEST(SharedInvestigationsTest, TotalsStartFromVersionsStoredBeforeThemAndRollBackWithASave) {
  base::SqliteConnection db = testing::migrated_memory_database();
  // A database whose versions were stored before the totals were kept.
  ASSERT_OK(db.execute(
      "DROP TRIGGER shared_review_totals_add; DROP TABLE shared_review_totals;"
      "INSERT INTO shared_reviews VALUES('old',2,'Old','t');"
      "INSERT INTO shared_review_versions VALUES('old',1,'\xC3\xA9\xC3\xA9'),('old',2,'abc');"));
  ASSERT_OK(create_shared_review_tables(db));
  expect_totals(db, 2, 7);
  // A second run must neither count the stored versions again nor reset the totals.
  ASSERT_OK(create_shared_review_tables(db));
  expect_totals(db, 2, 7);

  {
    // The transaction is never committed, so leaving this block rolls it back. Inside it the save
    // brings the totals to 3 versions and 7 + 5 = 12 bytes, which also shows that the recreated
    // trigger works; afterwards both are back at 2 and 7.
    auto transaction = base::SqliteTransaction::begin(db, base::TransactionMode::immediate);
    ASSERT_OK(transaction);
    ASSERT_OK(
        write_shared_review_revision(db, review("old", "Old", {}), "12345", 3, "t", std::nullopt));
    expect_totals(db, 3, 12);
  }
  expect_totals(db, 2, 7);
}

// 1001 investigations are one more than the list returns, and each has a sighting of the same
// indicator, far above the 100 sightings returned.
TEST(SharedInvestigationsTest, ListAndSightingsStopAtTheirLimits) {
  base::SqliteConnection db = testing::migrated_memory_database();
  ASSERT_OK(db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1001) "
      "INSERT INTO shared_reviews SELECT 'inv-'||i,1,'T','2026-03-01T10:00:00+00:00' FROM n;"
      "INSERT INTO shared_sightings SELECT '" +
      kA + "',id,1,'keep',1 FROM shared_reviews;"));
  auto list = list_shared_investigation_rows(db);
  ASSERT_OK(list);
  EXPECT_EQ(list->as_array().size(), 1000u);
  auto sightings = shared_sighting_rows(db, kA);
  ASSERT_OK(sightings);
  ASSERT_EQ(sightings->as_array().size(), 100u);
  // Equal times: by id in byte order.
  EXPECT_EQ(*sightings->as_array().front().find("id"), base::json::Value("inv-1"));
  // Text order, not numeric order: "inv-10" comes directly after "inv-1" and before "inv-2".
  EXPECT_EQ(*sightings->as_array()[1].find("id"), base::json::Value("inv-10"));
}

}  // namespace
}  // namespace tallyport::server
