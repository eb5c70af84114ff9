/*
 * Exercises the write side of the local history: timestamp conversion, and the recording of a
 * review with one sighting per indicator. The tests build a review with make_review, pass it to
 * record_review_history through the fixture's record(), and then compare the returned entry, the
 * rows read back with SQL, or the error text. The database, the saved review file, the accepting
 * services and a fixed clock are shared state within a test, so recordings in one test build on
 * the earlier ones. Many tests reuse the id r1 on purpose, because recording an id again replaces
 * its entry.
 */
#include "history/history_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/digest.h"
#include "history/history_fixture.h"
#include "support/test_support.h"

namespace tallyport::history {
namespace {

namespace fs = std::filesystem;
using model::DecisionState;
using model::IndicatorKind;
using tallyport::testing::ErrorText;
using testing::AcceptingServices;
using testing::HistoryFixture;
using testing::IndicatorSpec;
using testing::make_review;

// Whole seconds first, then nanoseconds, so 250000000 appears as .250000000 in the expected
// indexed_at.
const base::Timestamp kFirstTime{1714564800, 250000000};  // 2024-05-01T12:00:00.25Z
// The review cap and the sighting cap give this same text, so the tests tell them apart by how
// they fill the database beforehand.
const std::string kFull = "Local history is full; forget an indexed review before recording more";

TEST(HistoryTimeTest, ConvertsToTheStoredForm) {
  // The stored form is UTC with exactly nine fractional digits, which makes text order equal to
  // time order. Extra digits are cut, not rounded: .123456789999 becomes .123456789. A leap second
  // is folded into the second before it, so 23:59:60.5 is stored as 23:59:59.5.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00.000000000Z"},
      {"2024-05-01T12:00:00.25Z", "2024-05-01T12:00:00.250000000Z"},
      {"2024-05-01T12:00:00.123456789999+00:00", "2024-05-01T12:00:00.123456789Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000000Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00.000000000Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000000000Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:59.500000000Z"},
  };
  for (const auto& [text, stored] : cases) {
    // The fallback text turns a refused timestamp into an ordinary mismatch, so the remaining
    // cases still run.
    EXPECT_EQ(check_review_timestamp(text).value_or("<error>"), stored) << text;
  }
  EXPECT_EQ(history_time(kFirstTime), "2024-05-01T12:00:00.250000000Z");
  // The parser's own message follows a fixed prefix. In the second check, 00:30 at +01:00 on the
  // first day of year 0 is 23:30 UTC on the day before, which four digits cannot express.
  EXPECT_EQ(ErrorText(check_review_timestamp("yesterday")),
            "Review timestamp is not RFC3339: invalid RFC 3339 timestamp");
  // An offset must not carry the instant out of four-digit years.
  EXPECT_EQ(ErrorText(check_review_timestamp("0000-01-01T00:30:00+01:00")),
            "Review timestamp is not RFC3339: year out of range");
}

// GoogleTest constructs this anew for each test, so a clock moved by one test is back at
// kFirstTime in the next.
class HistoryIndexIntegrationTest : public ::testing::Test {
 protected:
  // The path passed is the same file for all reviews, while the digest is taken from the review in
  // memory. Changing a review therefore changes its digest without the file being rewritten.
  base::Result<HistoryReviewEntry> record(const model::Review& review,
                                          std::optional<std::string_view> label = std::nullopt) {
    return record_review_history(h.db(), review, h.review_file(), label, services, clock);
  }

  HistoryFixture h;
  AcceptingServices services;
  base::FixedClock clock{kFirstTime};
};

TEST_F(HistoryIndexIntegrationTest, RecordsTheReviewAndOneSightingPerIndicator) {
  // The last field holds observation counts per source. Its sum is stored as observations and its
  // number of non-zero counts as distinct_contents: {2, 1} gives 3 and 2, {0, 3} gives 3 and 1.
  model::Review review = make_review("r1", "2024-04-30T10:00:00+02:00",
                                     {{IndicatorKind::domain,
                                       "example.com",
                                       DecisionState::keep,
                                       "known bad",
                                       "2024-05-01T09:00:00.5+00:00",
                                       {2, 1}},
                                      {IndicatorKind::ipv4,
                                       "192.0.2.1",
                                       DecisionState::needs_review,
                                       "",
                                       "2024-05-01T09:00:00Z",
                                       {0, 3}}});
  auto entry = record(review, "  Case A  ");
  ASSERT_OK(entry);
  // The label loses its outer spaces, 10:00 at +02:00 becomes 08:00 UTC, and the digest covers the
  // review's compact JSON.
  const HistoryReviewEntry expected{"r1",
                                    "Case A",
                                    "Review r1",
                                    "2024-04-30T08:00:00.000000000Z",
                                    "2024-05-01T12:00:00.250000000Z",
                                    fs::canonical(h.review_file()).string(),
                                    base::sha256_hex(model::to_compact(review)),
                                    2};
  EXPECT_EQ(*entry, expected);

  // Reading the row back shows that the returned entry is what was stored; the columns are
  // selected in the order of the struct's fields.
  auto row = h.db().prepare(
      "SELECT review_id,investigation,title,review_at,indexed_at,review_path,review_sha256,"
      "indicator_count FROM reviews");
  ASSERT_OK(row);
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ((HistoryReviewEntry{row->column_text(0), row->column_text(1), row->column_text(2),
                                row->column_text(3), row->column_text(4), row->column_text(5),
                                row->column_text(6), row->column_int64(7)}),
            expected);

  // Sorting by decision puts "keep" before "needs_review", so the first row belongs to
  // indicators[0].
  auto sightings = h.db().prepare(
      "SELECT indicator_id,observations,distinct_contents,decision,reason,decision_at "
      "FROM sightings ORDER BY decision");
  ASSERT_OK(sightings);
  ASSERT_TRUE(sightings->step().value_or(false));
  EXPECT_EQ(sightings->column_text(0), review.indicators[0].id);
  EXPECT_EQ(sightings->column_int64(1), 3);
  EXPECT_EQ(sightings->column_int64(2), 2);
  EXPECT_EQ(sightings->column_text(3), "keep");
  EXPECT_EQ(sightings->column_text(4), "known bad");
  EXPECT_EQ(sightings->column_text(5), "2024-05-01T09:00:00.500000000Z");
  ASSERT_TRUE(sightings->step().value_or(false));
  EXPECT_EQ(sightings->column_int64(1), 3);
  EXPECT_EQ(sightings->column_int64(2), 1);
  EXPECT_EQ(sightings->column_text(3), "needs_review");
  // A fallback of true makes a failing step count as a failure here, as would a third row.
  EXPECT_FALSE(sightings->step().value_or(true));
}

// Rows go in several to a statement: counts on either side of a statement's share each store
// every indicator once, with its own values.
TEST_F(HistoryIndexIntegrationTest, StoresEverySightingAtAnyCount) {
  const DecisionState states[] = {DecisionState::keep, DecisionState::exclude,
                                  DecisionState::needs_review};
  // The sizes sit around 64 and just past 128. All of them are recorded as r1, so each pass also
  // replaces the rows of the pass before and must leave exactly its own count.
  for (const int count : {1, 63, 64, 65, 129}) {
    SCOPED_TRACE(count);
    std::vector<IndicatorSpec> specs;
    for (int i = 0; i < count; ++i) {
      // Values vary with i so that a row given its neighbour's data is noticed, yet three
      // neighbours in a row share a decision time. For i = 5 the state is needs_review, the minute
      // is 01 and the counts are {3, 1}, stored as 4 observations and 2 contents.
      specs.push_back({.value = fmt::format("host{}.example", i),
                       .state = states[i % 3],
                       .reason = fmt::format("reason {}", i),
                       .updated_at = fmt::format("2024-05-01T12:{:02}:00Z", i / 3 % 60),
                       .observations_per_source = {1 + i % 3, i % 2}});
    }
    const model::Review review = make_review("r1", "2024-05-01T00:00:00Z", specs);
    ASSERT_OK(record(review));

    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      expected.push_back(fmt::format("{}|{}|{}|{}|reason {}|2024-05-01T12:{:02}:00.000000000Z",
                                     review.indicators[i].id, 1 + i % 3 + i % 2, 1 + i % 2,
                                     model::as_text(states[i % 3]), i, i / 3 % 60));
    }
    // Every line starts with its indicator id, so sorting whole lines matches the query's ORDER
    // BY.
    std::ranges::sort(expected);
    auto rows = h.db().prepare(
        "SELECT indicator_id,observations,distinct_contents,decision,reason,decision_at "
        "FROM sightings WHERE review_id='r1' ORDER BY indicator_id");
    ASSERT_OK(rows);
    std::vector<std::string> stored;
    // An error ends this loop just as the last row does; the comparison below then fails because
    // rows are lacking.
    while (rows->step().value_or(false)) {
      stored.push_back(fmt::format("{}|{}|{}|{}|{}|{}", rows->column_text(0), rows->column_int64(1),
                                   rows->column_int64(2), rows->column_text(3),
                                   rows->column_text(4), rows->column_text(5)));
    }
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(HistoryIndexIntegrationTest, RecordingAgainReplacesTheEntry) {
  model::Review review =
      make_review("r1", "2024-05-01T00:00:00Z", {{.value = "a.example"}, {.value = "b.example"}});
  ASSERT_OK(record(review));
  // This is already a second recording of the unchanged review, and its digest is the one compared
  // below.
  const std::string first_digest = record(review).value().review_sha256;

  review = make_review("r1", "2024-05-01T00:00:00Z",
                       {{.value = "a.example", .state = DecisionState::exclude}});
  // One minute later with no fraction, so indexed_at must come from the latest recording and not
  // be carried over from the first.
  clock.set({kFirstTime.seconds + 60, 0});
  auto entry = record(review);
  ASSERT_OK(entry);
  EXPECT_EQ(entry->indexed_at, "2024-05-01T12:01:00.000000000Z");
  EXPECT_EQ(entry->investigation, "r1");          // no label: the review's id
  EXPECT_NE(entry->review_sha256, first_digest);  // a decision changed, the file did not
  EXPECT_EQ(h.count("reviews"), 1);
  // One sighting is left because the row for b.example went with the replaced entry.
  EXPECT_EQ(h.count("sightings"), 1);

  // Same contents under another id: a second entry.
  review.id = "r2";
  ASSERT_OK(record(review));
  EXPECT_EQ(h.count("reviews"), 2);

  // No indicators: an entry without sightings.
  ASSERT_OK(record(make_review("empty", "2024-05-01T00:00:00Z", {})));
  // The fallback of -1 keeps a failed query from passing as a count of 0.
  EXPECT_EQ(h.db()
                .query_int64("SELECT indicator_count FROM reviews WHERE review_id='empty'")
                .value_or(-1),
            0);
  // One sighting belongs to r1 and one to r2.
  EXPECT_EQ(h.count("sightings"), 2);
}

TEST_F(HistoryIndexIntegrationTest, LabelsAndTitlesWithinTheirLimits) {
  const model::Review review = make_review("r1", "2024-05-01T00:00:00Z", {});
  const std::string refused =
      "Investigation label must be from 1 to 200 bytes without control characters.";
  // The limit counts bytes, not characters: 67 signs take 201 bytes and are refused, while
  // dropping one leaves 198, which pass.
  std::string three_byte;  // U+20AC, three bytes each
  for (int i = 0; i < 67; ++i) three_byte += "\xE2\x82\xAC";
  // Trimming comes before the length check, so 200 letters between two spaces are accepted
  // although the whole text has 202 bytes. The literal with U+0085 is split because a hex escape
  // would otherwise swallow the b as another digit.
  const std::pair<std::string, bool> labels[] = {
      {"   ", false},
      {"\xE2\x80\x83", false},  // an em space is white space too
      {" " + std::string(201, 'x') + " ", false},
      {" " + std::string(200, 'x') + " ", true},
      {"a\tb", false},
      {"a\xC2\x85"
       "b",
       false},  // U+0085, a C1 control
      {three_byte, false},
      {three_byte.substr(3), true},
      {"bad \xFF", false},
  };
  for (const auto& [label, accepted] : labels) {
    auto entry = record(review, label);
    if (accepted) {
      EXPECT_OK(entry) << label;
    } else {
      EXPECT_EQ(ErrorText(entry), refused) << label;
    }
  }

  model::Review titled = review;
  // The title limit is inclusive: 4096 bytes pass and one more is refused.
  titled.title = std::string(4096, 't');
  EXPECT_OK(record(titled));
  titled.title += "t";
  EXPECT_EQ(ErrorText(record(titled)), "Review title exceeds the history limit");
}

TEST_F(HistoryIndexIntegrationTest, ReferencesMustBeSavedReviewFiles) {
  const model::Review review = make_review("r1", "2024-05-01T00:00:00Z", {});
  // A named pipe exists and its path resolves, so it takes a check of the file type to refuse it.
  ASSERT_EQ(::mkfifo((h.data() / "fifo").c_str(), 0600), 0);
  const std::string bad_name = (h.data() / "caf\xE9.json").string();
  // The file has to exist, or the path would fail to resolve before its name is examined.
  std::ofstream(bad_name) << "{}";
  struct Case {
    fs::path path;
    std::string expected;
  };
  // The NUL is added as a one-character string because a plain literal would end there. The
  // expected UTF-8 position counts from zero: the folder's length, plus one for the slash and
  // three for "caf".
  const Case cases[] = {
      {h.data() / "missing.json",
       "Resolve the saved review path: No such file or directory (os error 2)"},
      {h.data() / "cases", "History references must be saved review files"},
      {h.data(), "History references must be saved review files"},
      {h.data() / "fifo", "History references must be saved review files"},
      {fs::path(h.data().string() + std::string(1, '\0') + "x"),
       "Resolve the saved review path: file name contained an unexpected NUL byte"},
      {bad_name, "Review path is not Unicode: invalid UTF-8 sequence at byte " +
                     std::to_string(fs::canonical(h.data()).string().size() + 4)},
  };
  // The array holds just the path; without the folder itself, this case would get the missing-file
  // message.
  fs::create_directory(h.data() / "cases");
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(record_review_history(h.db(), review, c.path, {}, services, clock)),
              c.expected);
  }
  EXPECT_EQ(h.count("reviews"), 0);

  // A link is stored as its target.
  fs::create_symlink(h.review_file(), h.data() / "link.json");
  auto entry = record_review_history(h.db(), review, h.data() / "link.json", {}, services, clock);
  ASSERT_OK(entry);
  EXPECT_EQ(entry->review_path, fs::canonical(h.review_file()).string());
}

// Any failure inside the transaction leaves every earlier entry as it was.
TEST_F(HistoryIndexIntegrationTest, FailuresChangeNothing) {
  // This entry, dated in May, is the one that has to survive the failures below.
  ASSERT_OK(record(make_review("r1", "2024-05-01T00:00:00Z", {{.value = "keep.example"}})));
  EXPECT_EQ(ErrorText(record(make_review("x", "bad", {}))),
            "Review timestamp is not RFC3339: invalid RFC 3339 timestamp");

  struct Case {
    const char* what;
    std::vector<IndicatorSpec> indicators;
    std::string expected;
  };
  // In each case the offending indicator comes last, behind valid ones, so the error arises after
  // part of the review has been accepted.
  const Case cases[] = {
      {"reason over 8,000 bytes",
       {{.value = "a.example", .reason = std::string(8000, 'r')},
        {.value = "b.example", .reason = std::string(8001, 'r')}},
       "Decision reason exceeds history limit"},
      {"decision time",
       {{.value = "a.example"}, {.value = "b.example", .updated_at = "2024-05-01"}},
       "Review timestamp is not RFC3339: invalid RFC 3339 timestamp"},
      {"decision time after two that share one",
       {{.value = "a.example"},
        {.value = "b.example"},
        {.value = "c.example", .updated_at = "2024-05-01"}},
       "Review timestamp is not RFC3339: invalid RFC 3339 timestamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same review id: the earlier entry is deleted inside the transaction, then restored.
    EXPECT_EQ(ErrorText(record(make_review("r1", "2024-06-01T00:00:00Z", c.indicators))),
              c.expected);
    EXPECT_EQ(h.count("reviews"), 1);
    EXPECT_EQ(h.count("sightings"), 1);
    // The refused replacement is dated June, so a match on May shows that the surviving row is the
    // old one, which a count of 1 alone would not.
    EXPECT_EQ(h.db()
                  .query_int64("SELECT COUNT(*) FROM reviews WHERE review_at LIKE '2024-05%'")
                  .value_or(-1),
              1);
  }

  // The indicator's id still belongs to the old value once the value is changed, and recording
  // compares the two.
  model::Review invalid = make_review("r1", "2024-05-01T00:00:00Z", {{.value = "a.example"}});
  invalid.indicators[0].value = "changed.example";
  EXPECT_EQ(ErrorText(record(invalid)), "Indicator identity does not match its value");

  // The reason limit is inclusive.
  ASSERT_OK(record(make_review("r1", "2024-05-01T00:00:00Z",
                               {{.value = "a.example", .reason = std::string(8000, 'r')}})));
}

TEST_F(HistoryIndexIntegrationTest, AtMostTenThousandReviews) {
  // This leaves room for exactly one more review, so r1 becomes the 10,000th.
  h.fill(9999, 0);
  ASSERT_OK(record(make_review("r1", "2024-05-01T00:00:00Z", {{.value = "a.example"}})));
  EXPECT_EQ(h.count("reviews"), 10000);
  // Recording the same review again does not count its own old row.
  EXPECT_OK(record(make_review("r1", "2024-05-02T00:00:00Z", {{.value = "a.example"}})));
  // A new id would be the 10,001st, even though it brings no sightings.
  EXPECT_EQ(ErrorText(record(make_review("r2", "2024-05-01T00:00:00Z", {}))), kFull);
  EXPECT_EQ(h.count("reviews"), 10000);
  EXPECT_EQ(h.count("sightings"), 1);
}

TEST_F(HistoryIndexIntegrationTest, AtMostOneMillionSightings) {
  // Ten places are left. Eleven indicators would make 1,000,001 and are refused as a whole; ten
  // reach the cap exactly and are stored.
  h.fill(1, 999'990);
  auto indicators = [](int n) {
    std::vector<IndicatorSpec> specs;
    for (int i = 0; i < n; ++i) specs.push_back({.value = fmt::format("host{}.example", i)});
    return specs;
  };
  EXPECT_EQ(ErrorText(record(make_review("r1", "2024-05-01T00:00:00Z", indicators(11)))), kFull);
  EXPECT_EQ(h.count("reviews"), 1);
  ASSERT_OK(record(make_review("r1", "2024-05-01T00:00:00Z", indicators(10))));
  EXPECT_EQ(h.count("sightings"), 1'000'000);
}

// A recording that needs a page beyond the 1 GiB cap fails inside SQLite and is rolled back.
TEST_F(HistoryIndexIntegrationTest, FullDatabaseRollsBack) {
  // 262144 pages of 4096 bytes make up the 1 GiB.
  testing::grow_to_pages(h.data() / "history.sqlite3", 262144);
  // The recording goes through this newly opened connection, not through h.db(), and the final
  // count is read from it too.
  auto db = open_history(h.data());
  ASSERT_OK(db);
  // Enough rows that they cannot all fit into space left in existing pages.
  std::vector<IndicatorSpec> many;
  for (int i = 0; i < 2000; ++i) many.push_back({.value = fmt::format("host{}.example", i)});
  EXPECT_EQ(ErrorText(record_review_history(*db, make_review("r1", "2024-05-01T00:00:00Z", many),
                                            h.review_file(), {}, services, clock)),
            "database or disk is full");
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM sightings").value_or(-1), 0);
}

}  // namespace
}  // namespace tallyport::history
