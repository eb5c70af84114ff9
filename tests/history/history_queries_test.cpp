/*
 * Exercises reading and removal on the local history: looking up one indicator, listing reviews
 * and forgetting a review. The fixture's record() first writes entries through
 * record_review_history, and the queries then run on the same database. Lookup and listing share
 * the limit rule and the order, newest review time first and then ascending id. The clock never
 * moves here, so any ordering comes from the review times and ids, not from when an entry was
 * indexed.
 */
#include "history/history_queries.h"

#include "history/history_fixture.h"
#include "history/history_index.h"
#include "support/test_support.h"

namespace tallyport::history {
namespace {

using model::DecisionState;
using model::IndicatorKind;
using tallyport::testing::ErrorText;
using testing::AcceptingServices;
using testing::HistoryFixture;
using testing::IndicatorSpec;
using testing::make_review;

// Lookup and listing refuse a bad limit with the same text.
const std::string kLimitMessage = "History limit must be from 1 to 500.";

class HistoryQueriesIntegrationTest : public ::testing::Test {
 protected:
  // Records a review holding example.com (and other.example) created at `created_at`.
  void record(const std::string& id, const std::string& created_at,
              std::optional<std::string_view> label = std::nullopt,
              DecisionState state = DecisionState::keep) {
    // The creation time doubles as the decision time, and the id goes into the reason, so a
    // returned sighting can be traced to its review. The counts {2, 1} are stored as 3
    // observations in 2 contents.
    model::Review review = make_review(
        id, created_at,
        {{IndicatorKind::domain, "example.com", state, "reason " + id, created_at, {2, 1}},
         {.value = "other.example"}});
    ASSERT_OK(record_review_history(h.db(), review, h.review_file(), label, services, clock));
  }

  HistoryFixture h;
  AcceptingServices services;
  base::FixedClock clock{{1714564800, 0}};
};

TEST_F(HistoryQueriesIntegrationTest, FindOnEmptyHistory) {
  auto found = find_indicator_history(h.db(), IndicatorKind::domain, "example.com", 100);
  ASSERT_OK(found);
  // Written out by hand: key order, nulls and the fixed interpretation text.
  EXPECT_EQ(model::to_compact(*found),
            "{\"indicator\":\"example[.]com\",\"kind\":\"domain\",\"matching_reviews\":0,"
            "\"matching_investigations\":0,\"earliest_review_at\":null,\"latest_review_at\":null,"
            "\"truncated\":false,\"interpretation\":\"Indexed review creation times, not "
            "network-event timestamps. Prior decisions are contextual only; review files may "
            "have changed since indexing.\",\"sightings\":[]}");
}

TEST_F(HistoryQueriesIntegrationTest, FindSummarisesAndReturnsNewestFirst) {
  record("r-old", "2024-01-01T00:00:00Z", "case-a");
  record("r-mid", "2024-02-01T00:00:00Z", "case-a", DecisionState::exclude);
  // Midnight on 1 March at +01:00 is 23:00 UTC on 29 February, as 2024 is a leap year.
  record("r-new", "2024-03-01T00:00:00+01:00", "case-b");
  // This review is the latest of all but holds no indicators, so neither its date nor case-c may
  // show up in the summary.
  ASSERT_OK(record_review_history(h.db(), make_review("r-none", "2025-01-01T00:00:00Z", {}),
                                  h.review_file(), "case-c", services, clock));

  // Defanged and padded input finds the same indicator.
  for (const char* text : {"example.com", "  example[.]com\n"}) {
    SCOPED_TRACE(text);
    auto found = find_indicator_history(h.db(), IndicatorKind::domain, text, 1);
    ASSERT_OK(found);
    EXPECT_EQ(found->indicator, "example[.]com");
    EXPECT_EQ(found->kind, IndicatorKind::domain);
    // The summary covers all matches although the limit is 1; case-a holds two of the three
    // reviews but counts once as an investigation.
    EXPECT_EQ(found->matching_reviews, 3);
    EXPECT_EQ(found->matching_investigations, 2);
    EXPECT_EQ(found->earliest_review_at, "2024-01-01T00:00:00.000000000Z");
    EXPECT_EQ(found->latest_review_at, "2024-02-29T23:00:00.000000000Z");
    EXPECT_TRUE(found->truncated);
    ASSERT_EQ(found->sightings.size(), 1u);
    // The digest is filled in from the result, so the comparison speaks for the other fields.
    EXPECT_EQ(found->sightings[0],
              (HistorySighting{"r-new", "case-b", "Review r-new", "2024-02-29T23:00:00.000000000Z",
                               "2024-05-01T12:00:00.000000000Z",
                               std::filesystem::canonical(h.review_file()).string(),
                               found->sightings[0].review_sha256, 3, 2, "keep", "reason r-new",
                               "2024-02-29T23:00:00.000000000Z"}));
  }

  auto all = find_indicator_history(h.db(), IndicatorKind::domain, "example.com", 3);
  ASSERT_OK(all);
  // A limit equal to the number of matches cuts nothing off, so the result is not marked
  // truncated.
  EXPECT_FALSE(all->truncated);
  ASSERT_EQ(all->sightings.size(), 3u);
  EXPECT_EQ(all->sightings[1].review_id, "r-mid");
  EXPECT_EQ(all->sightings[1].decision, "exclude");
  EXPECT_EQ(all->sightings[2].review_id, "r-old");
}

TEST_F(HistoryQueriesIntegrationTest, EqualTimesComeInAscendingIdOrder) {
  // The insertion order b, c, a differs from the expected one, so rows returned as they were
  // inserted would fail. The older z comes last by time.
  for (const char* id : {"b", "c", "a"}) record(id, "2024-01-01T00:00:00Z");
  record("z", "2023-01-01T00:00:00Z");
  auto found = find_indicator_history(h.db(), IndicatorKind::domain, "example.com", 500);
  ASSERT_OK(found);
  std::vector<std::string> ids;
  for (const auto& s : found->sightings) ids.push_back(s.review_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "z"}));

  auto listed = list_history_reviews(h.db(), 500);
  ASSERT_OK(listed);
  ids.clear();
  for (const auto& e : *listed) ids.push_back(e.review_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ((*listed)[0].indicator_count, 2);
  EXPECT_EQ((*listed)[0].investigation, "a");

  // The limit applies after sorting: the single entry is the first of the full list.
  auto first = list_history_reviews(h.db(), 1);
  ASSERT_OK(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front(), listed->front());
}

TEST_F(HistoryQueriesIntegrationTest, LimitsAndRefusedTexts) {
  // These are the nearest values outside the range; 500 itself is accepted below.
  for (std::uint64_t limit : {0u, 501u}) {
    EXPECT_EQ(ErrorText(find_indicator_history(h.db(), IndicatorKind::domain, "a.example", limit)),
              kLimitMessage);
    EXPECT_EQ(ErrorText(list_history_reviews(h.db(), limit)), kLimitMessage);
  }
  EXPECT_OK(find_indicator_history(h.db(), IndicatorKind::domain, "a.example", 500));
  EXPECT_OK(list_history_reviews(h.db(), 500));
  // The text is checked against the given kind, and three octets do not form an IPv4 address. The
  // literal is split because the hex escape would otherwise take in the digits of 255.
  EXPECT_EQ(ErrorText(find_indicator_history(h.db(), IndicatorKind::ipv4, "1.2.3", 10)),
            "Expected four decimal octets, each 0\xE2\x80\x93"
            "255; ambiguous leading-zero forms are not accepted");
}

TEST_F(HistoryQueriesIntegrationTest, ForgetRemovesTheEntryAndItsSightings) {
  record("r1", "2024-01-01T00:00:00Z");
  record("r2", "2024-02-01T00:00:00Z");
  // The fallbacks are the opposite of the expected answers, so an error cannot pass for a result.
  // Forgetting an id that is no longer there yields false, not an error.
  EXPECT_EQ(forget_history_review(h.db(), "r1").value_or(false), true);
  // Two reviews with two indicators each gave four sightings; r1 takes its two along.
  EXPECT_EQ(h.count("sightings"), 2);
  EXPECT_EQ(forget_history_review(h.db(), "r1").value_or(true), false);
  auto found = find_indicator_history(h.db(), IndicatorKind::domain, "example.com", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->matching_reviews, 1);
  EXPECT_EQ(found->sightings[0].review_id, "r2");

  // Malformed ids are errors, unlike well-formed ids that are merely absent. The last one has 101
  // characters.
  for (const std::string& id :
       {std::string(""), std::string("../x"), std::string("a.b"), std::string(101, 'x')}) {
    EXPECT_EQ(ErrorText(forget_history_review(h.db(), id)), "Invalid document ID") << id;
  }
  EXPECT_EQ(h.count("reviews"), 1);
}

}  // namespace
}  // namespace tallyport::history
