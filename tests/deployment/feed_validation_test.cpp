/*
 * Pins the rules a published feed and a stored snapshot must meet, and how the two are compared,
 * without network or files. The first two tests cover single strings and then whole indicator
 * lists, where the expected message also fixes which check comes first. The last two build an
 * AppliedSnapshot by hand: one reconciles new data against it, the other breaks it one way at a
 * time. Messages are compared in full, so rewording an error means changing the tables here.
 */
#include "deployment/feed_validation.h"

#include <gtest/gtest.h>

#include "model/review.h"
#include "support/test_support.h"
#include "workflow/feed_identity.h"

namespace tallyport::deployment {
namespace {

using tallyport::testing::ErrorText;
using workflow::AppliedSnapshot;
using workflow::FeedRemovalReason;
using workflow::ReleasedIndicator;

// The caller picks the end of the STIX ID, so a test can make two records collide on purpose. It
// must be 12 lowercase hex digits to complete a canonical UUID. The identity is computed from the
// stored value because the parameter has already been moved from.
ReleasedIndicator published(std::string value, std::string stix_suffix,
                            std::string valid_from = "2026-01-01T00:00:00Z",
                            std::string valid_until = "2026-06-01T00:00:00Z") {
  ReleasedIndicator indicator;
  indicator.kind = model::IndicatorKind::domain;
  indicator.value = std::move(value);
  indicator.id = model::indicator_identity(indicator.kind, indicator.value);
  indicator.stix_id = "indicator--0b6f3c2e-1d4a-4c6b-9e2f-" + stix_suffix;
  indicator.created_at = "2025-12-01T00:00:00Z";
  indicator.modified_at = "2025-12-01T00:00:00Z";
  indicator.valid_from = std::move(valid_from);
  indicator.valid_until = std::move(valid_until);
  return indicator;
}

// For literals known to be valid: the parsed result is dereferenced without a check.
Instant at(const char* text) { return *parse_feed_time(text); }

TEST(FeedValidationTest, EntityTagsIdentifiersAndStixIds) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The length limit includes the quotes: 1022 + 2 = 1024 characters pass, 1023 + 2 = 1025 do not.
  // The weak prefix is case-sensitive, and an empty tag between quotes is valid.
  const Case tags[] = {{"\"ab\"", true},
                       {"W/\"ab\"", true},
                       {"\"\"", true},
                       {"w/\"ab\"", false},
                       {"ab", false},
                       {"\"a b\"", false},
                       {"\"a\"b\"", false},
                       {"\"" + std::string(1022, 'x') + "\"", true},
                       {"\"" + std::string(1023, 'x') + "\"", false}};
  for (const Case& c : tags) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorText(validate_etag(c.text)),
              c.valid ? "<no error>" : "Feed ETag is not a supported entity tag");
  }
  // Dots are ordinary characters except when the whole ID is "." or "..", which would act as
  // directory steps in a path. Three dots are therefore fine.
  const Case ids[] = {{"wf-1.a_B", true},
                      {std::string(128, 'a'), true},
                      {std::string(129, 'a'), false},
                      {".", false},
                      {"..", false},
                      {"...", true},
                      {"", false},
                      {"a/b", false}};
  for (const Case& c : ids) {
    SCOPED_TRACE(c.text);
    // The first argument is the label that opens the message, which is how the same rule also
    // reports a "Release ID" or a "Previous release ID".
    EXPECT_EQ(ErrorText(check_feed_identifier("Workflow ID", c.text)),
              c.valid ? "<no error>"
                      : "Workflow ID must be from 1 to 128 ASCII letters, digits, hyphens, "
                        "underscores or dots.");
  }
  struct StixCase {
    std::string text;
    std::string expected;
  };
  const std::string canonical_message = "Published indicator STIX IDs must use canonical UUIDv4";
  // Three stages show in the messages: the exact lowercase prefix, then whether the rest reads as
  // a UUID at all, then whether it is version 4 in canonical spelling. Capitals, braces and
  // missing hyphens pass the second stage and fail the third, as does the version 1 digit in
  // "1c6b".
  const StixCase stix[] = {
      {"indicator--0b6f3c2e-1d4a-4c6b-9e2f-0123456789ab", "<no error>"},
      // The variant digit is not checked.
      {"indicator--0b6f3c2e-1d4a-4c6b-0e2f-0123456789ab", "<no error>"},
      {"indicator--0B6F3C2E-1D4A-4C6B-9E2F-0123456789AB", canonical_message},
      {"indicator--0b6f3c2e1d4a4c6b9e2f0123456789ab", canonical_message},
      {"indicator--{0b6f3c2e-1d4a-4c6b-9e2f-0123456789ab}", canonical_message},
      {"indicator--0b6f3c2e-1d4a-1c6b-9e2f-0123456789ab", canonical_message},
      {"indicator--abc", "Published indicator has an invalid STIX UUID"},
      {"Indicator--0b6f3c2e-1d4a-4c6b-9e2f-0123456789ab",
       "Published indicator has an invalid STIX ID"},
      {"indicator-", "Published indicator has an invalid STIX ID"},
  };
  for (const StixCase& c : stix) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorText(validate_stix_indicator_id(c.text)), c.expected);
  }
}

TEST(FeedValidationTest, PublishedIndicatorsAreCheckedInOrder) {
  struct Case {
    const char* name;
    std::vector<ReleasedIndicator> list;
    std::string expected;
  };
  ReleasedIndicator good = published("evil.example", "000000000001");
  ReleasedIndicator upper = good;
  std::string upper_id = good.id.str();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The result is the right ID in the wrong case, which must not match.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.id = upper_id;
  ReleasedIndicator not_canonical = published("Evil.example", "000000000001");
  ReleasedIndicator invalid = published("not a domain", "000000000001");
  ReleasedIndicator bad_time = good;
  bad_time.modified_at = "yesterday";
  ReleasedIndicator modified_before = good;
  // One second before created_at, the smallest step at this precision that puts the two times in
  // the wrong order.
  modified_before.modified_at = "2025-11-30T23:59:59Z";
  // Start and end are equal. As the end is exclusive, such a window contains no instant at all.
  ReleasedIndicator empty_window =
      published("evil.example", "000000000001", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
  // A different value gives a different identity, so this record clashes with the good one only
  // through its STIX ID.
  ReleasedIndicator same_stix = published("other.example", "000000000001");
  // The pair {good, good} repeats both IDs but is reported for the indicator ID, so that check
  // comes before the one for STIX IDs.
  const Case cases[] = {
      {"good", {good, published("other.example", "000000000002")}, "<no error>"},
      {"upper-case id", {upper}, "Published indicator ID does not match its type/value"},
      {"invalid", {invalid}, "Published indicator contains an invalid type/value"},
      {"not canonical", {not_canonical}, "Published indicator value is not canonical"},
      {"bad time", {bad_time}, "Feed timestamps must be valid RFC3339 times"},
      {"modified before",
       {modified_before},
       "Published indicator modification time precedes creation"},
      {"empty window",
       {empty_window},
       "Published indicator validity interval is empty or reversed"},
      {"duplicate id", {good, good}, "Published feed contains a duplicate indicator ID"},
      {"duplicate stix", {good, same_stix}, "Published feed contains a duplicate STIX ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText(validate_published_indicators(c.list)), c.expected);
  }
  // The count is checked before any indicator is looked at.
  std::vector<ReleasedIndicator> too_many(100001, upper);
  EXPECT_EQ(ErrorText(validate_published_indicators(too_many)),
            "Published feed exceeds 100,000 indicators");
}

// Takes a snapshot evaluated on 1 February to new data evaluated on 1 March, with one indicator
// for each outcome: kept, updated, added, and removed for three different reasons.
TEST(FeedValidationTest, ReconciliationNamesWhatChangedAndWhy) {
  const ReleasedIndicator stays = published("stays.example", "000000000001");
  const ReleasedIndicator renewed = published("renewed.example", "000000000002");
  const ReleasedIndicator expires =
      published("expires.example", "000000000003", "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z");
  const ReleasedIndicator vanishes = published("vanishes.example", "000000000004");
  const ReleasedIndicator postponed = published("postponed.example", "000000000005");
  // Its window opens at midnight on 1 March, a quarter of a second before the evaluation below, so
  // it is active and counts as added.
  const ReleasedIndicator starts_now =
      published("new.example", "000000000006", "2026-03-01T00:00:00Z");

  AppliedSnapshot previous;
  previous.origin = "https://team.example";
  previous.workflow_id = "wf";
  previous.identity = workflow::feed_identity(previous.origin, previous.workflow_id);
  previous.release_id = "r1";
  previous.evaluated_at = "2026-02-01T00:00:00Z";
  previous.published_indicators = {stays, renewed, expires, vanishes, postponed};
  // Computed rather than listed by hand, because the active list has to match what the checker
  // derives from the published one. All five are valid on 1 February.
  auto previous_active =
      active_indicators_at(previous.published_indicators, at("2026-02-01T00:00:00Z"));
  ASSERT_OK(previous_active);
  previous.active_indicators = *previous_active;
  previous.added = previous.active_indicators;
  // Makes sure the baseline is itself acceptable, so a failure further down points at the
  // reconciliation and not at this setup.
  ASSERT_OK(check_previous_snapshot(previous, previous.origin, "wf", at("2026-02-01T00:00:00Z")));

  ReleasedIndicator renewed_later = renewed;
  renewed_later.valid_until = "2026-09-01T00:00:00Z";
  ReleasedIndicator postponed_later = postponed;
  postponed_later.valid_from = "2026-04-01T00:00:00Z";
  // Only "vanishes" is left out of the new list. "expires" is still published unchanged, but its
  // window closed 250 ms before this evaluation time.
  auto result = reconcile_snapshot({stays, renewed_later, expires, postponed_later, starts_now},
                                   at("2026-03-01T00:00:00.250Z"), &previous);
  ASSERT_OK(result);
  // The fraction survives in the stored text, while the whole-second time used further down is
  // written without one.
  EXPECT_EQ(result->evaluated_at, "2026-03-01T00:00:00.250Z");
  // Active: from inclusive, until exclusive; ordered by id.
  std::vector<std::string> active_values;
  for (const auto& indicator : result->active_indicators)
    active_values.push_back(indicator.value.str());
  std::vector<ReleasedIndicator> expected_active = {stays, renewed_later, starts_now};
  // Identities are derived from the values, so their order cannot be read off the names and the
  // expected list is sorted the same way.
  std::sort(expected_active.begin(), expected_active.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(result->active_indicators, expected_active);
  EXPECT_EQ(result->added, std::vector<ReleasedIndicator>{starts_now});
  // "renewed" was active before and still is, but its end moved from June to September. A changed
  // record that stays active is an update, not a removal and an addition.
  EXPECT_EQ(result->updated, std::vector<ReleasedIndicator>{renewed_later});
  // Keying by value makes this comparison independent of order, which the loop below checks
  // separately.
  std::map<std::string, FeedRemovalReason> reasons;
  for (const auto& removal : result->removed) reasons[removal.value] = removal.reason;
  // "postponed" was active in the old snapshot, but its start has moved to 1 April, after the
  // evaluation time. It is therefore removed as not yet valid, although it is still published.
  EXPECT_EQ(reasons, (std::map<std::string, FeedRemovalReason>{
                         {"expires.example", FeedRemovalReason::expired},
                         {"vanishes.example", FeedRemovalReason::not_in_published_snapshot},
                         {"postponed.example", FeedRemovalReason::not_yet_valid}}));
  for (std::size_t i = 1; i < result->removed.size(); ++i) {
    // Strictly less, so a removal listed twice would fail here as well as one out of order.
    EXPECT_LT(result->removed[i - 1].id, result->removed[i].id);
  }

  // A null previous snapshot means a first pull: what is active is all added, and there is nothing
  // to remove.
  auto fresh = reconcile_snapshot({stays}, at("2026-03-01T00:00:00Z"), nullptr);
  ASSERT_OK(fresh);
  EXPECT_EQ(fresh->evaluated_at, "2026-03-01T00:00:00Z");
  EXPECT_EQ(fresh->added, std::vector<ReleasedIndicator>{stays});
  EXPECT_TRUE(fresh->removed.empty());
}

// Starts from one consistent snapshot and spoils a copy of it for each case. Resetting s to good
// in between keeps earlier damage out of the next case.
TEST(FeedValidationTest, APreviousSnapshotMustBeConsistent) {
  const ReleasedIndicator one = published("one.example", "000000000001");
  AppliedSnapshot good;
  good.origin = "https://team.example:8443";
  good.workflow_id = "wf";
  good.identity = workflow::feed_identity(good.origin, good.workflow_id);
  good.release_id = "r1";
  good.evaluated_at = "2026-02-01T00:00:00Z";
  good.published_indicators = {one};
  good.active_indicators = {one};
  good.added = {one};
  const Instant start = at("2026-02-01T00:00:00Z");

  struct Case {
    const char* name;
    AppliedSnapshot snapshot;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"good", good, "<no error>"});
  AppliedSnapshot s = good;
  s.schema_version = 2;
  cases.push_back({"schema", s, "Unsupported previous applied snapshot schema"});
  s = good;
  // Differs from the good origin only by the missing port 8443, so the port is part of what
  // identifies a feed.
  s.identity = workflow::feed_identity("https://team.example", "wf");
  cases.push_back({"identity", s,
                   "Previous applied snapshot belongs to a different server origin or workflow"});
  s = good;
  // One second past the evaluation time passed in. The good case uses exactly that time and
  // passes, so equal times are allowed.
  s.evaluated_at = "2026-02-01T00:00:01Z";
  cases.push_back(
      {"later", s, "Evaluation time precedes the previous successfully applied snapshot"});
  s = good;
  s.release_id = "..";
  cases.push_back({"release", s,
                   "Previous release ID must be from 1 to 128 ASCII letters, digits, hyphens, "
                   "underscores or dots."});
  s = good;
  s.source_etag = "W/x";
  cases.push_back({"etag", s, "Feed ETag is not a supported entity tag"});
  s = good;
  s.active_indicators = {};
  // Emptied together with the active list, so that an added record which is no longer active
  // cannot be the reason for the failure.
  s.added = {};
  cases.push_back({"active", s,
                   "Previous active snapshot does not match its cached published data and "
                   "evaluation time"});
  s = good;
  // The record is neither published nor active in this snapshot, so it cannot have been added by
  // it.
  s.added = {published("two.example", "000000000002")};
  cases.push_back({"added", s, "Previous snapshot has inconsistent added/updated records"});
  s = good;
  // The same indicator is already in added, and a record cannot be both new and updated.
  s.updated = {one};
  cases.push_back({"twice", s, "Previous snapshot has inconsistent added/updated records"});
  s = good;
  // The removal names the indicator that is still active, which contradicts the active list.
  s.removed = {
      {one.id.str(), one.kind, one.value.str(), one.stix_id.str(), FeedRemovalReason::expired}};
  cases.push_back({"removed active", s, "Previous snapshot has inconsistent removal records"});
  s = good;
  // The identity is computed from the same capitalised spelling as the value, so the case turns on
  // the value's form and not on a mismatch between the two.
  s.removed = {{model::indicator_identity(one.kind, "Two.example"), one.kind, "Two.example",
                one.stix_id.str(), FeedRemovalReason::expired}};
  cases.push_back({"not canonical", s, "Previous snapshot removal is not canonical"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good origin, workflow and time are passed for all cases; only the snapshot varies.
    EXPECT_EQ(ErrorText(check_previous_snapshot(c.snapshot, good.origin, "wf", start)), c.expected);
  }
}

}  // namespace
}  // namespace tallyport::deployment
