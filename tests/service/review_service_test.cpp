/*
 * Exercises the service functions that decide, select, scan, store and load reviews, comparing
 * exact error texts so that a refusal for the wrong reason fails too. The decision and selection
 * tests work in memory on a hand-built review of three indicators. The file tests write into a
 * scratch folder, and pair it with one of two engines: one that refuses to analyse, which shows
 * whether a load asked for an analysis, and one that analyses tokens and counts its calls. The
 * hand-built review takes its fingerprints last, so a test that edits evidence afterwards gets a
 * stale review on purpose.
 */
#include "service/review_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "service/store_test_fixtures.h"
#include "support/accepting_services.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

using model::DecisionState;

const base::FixedClock kClock({1740821400, 0});

// A clock that advances one second per reading, to see the order of decisions.
class TickingClock final : public base::Clock {
 public:
  // The first reading is 09:30:00 and the next 09:30:01, so a timestamp tells how many readings
  // came before it.
  base::Timestamp now() const override { return {1740821400 + ticks_++, 0}; }

 private:
  // Mutable because now() is const yet has to advance the count.
  mutable std::int64_t ticks_ = 0;
};

// Builds one source with three domains that differ in their findings: none on a.example, a warning
// on b.example, an info on c.example. Decisions keep their default state, which the tests read as
// needs_review.
model::Review three_indicator_review() {
  model::Review r;
  r.engine_version = std::string(model::kEngineVersion);
  r.id = "r";
  r.title = "t";
  r.created_at = "2025-03-01T09:30:00+00:00";
  r.profile_hash = r.profile.digest();
  // The digest matches the content "x", which storing compares; the observations below copy it, so
  // the source has to be added first.
  r.sources.push_back({"s", "a.txt", base::sha256_hex("x"), model::InputFormat::text, "x"});
  for (const char* v : {"a.example", "b.example", "c.example"}) {
    model::Indicator i;
    i.kind = model::IndicatorKind::domain;
    i.value = v;
    i.id = model::indicator_identity(i.kind, i.value);
    i.observations.push_back({"s", "a.txt", r.sources[0].sha256, "line 1", v, "x", ""});
    r.indicators.push_back(i);
  }
  // Gives b.example the warning that makes a reason necessary for keeping it; the info finding on
  // c.example must not have that effect.
  r.indicators[1].findings.push_back({"w", model::Severity::warning, "warn", {}});
  r.indicators[2].findings.push_back({"i", model::Severity::info, "info", {}});
  // Fingerprints depend on the indicator and the profile hash, so both have to be complete here. A
  // change to the evidence after this loop makes the stored value stale.
  for (auto& i : r.indicators) {
    i.decision.context_fingerprint = model::indicator_evidence_digest(i, r.profile_hash);
  }
  return r;
}

TEST(ReviewServiceTest, DecidesPositionsOnceInAscendingOrder) {
  auto r = three_indicator_review();
  TickingClock clock;
  // Position 2 is given first and twice. Ascending order without repeats reads the clock at :00
  // for position 0 and :01 for position 2; deciding the repeat again would leave :02 there, and
  // the given order would put :01 on position 0.
  ASSERT_OK(decide_indicators(r, {2, 0, 2}, DecisionState::exclude, "  dup  ", clock));
  EXPECT_EQ(r.indicators[0].decision.updated_at, "2025-03-01T09:30:00+00:00");
  EXPECT_EQ(r.indicators[2].decision.updated_at, "2025-03-01T09:30:01+00:00");
  EXPECT_EQ(r.indicators[0].decision.reason, "dup");
  EXPECT_EQ(r.indicators[1].decision.state, DecisionState::needs_review);
}

TEST(ReviewServiceTest, RefusalsLeaveTheReviewUnchanged) {
  // Exactly at the limit, so it is accepted. The case with one more space has 8,001 bytes and is
  // refused although trimming would bring it back to 8,000: the length is checked before the
  // reason is trimmed.
  const std::string max(8000, 'r');
  const struct {
    std::vector<std::size_t> positions;
    DecisionState state;
    std::string reason;
    // Empty where the decision must succeed.
    std::string error;
  } cases[] = {
      {{}, DecisionState::keep, "r", "Select at least one indicator"},
      {{0}, DecisionState::keep, max + " ", "Decision reasons are limited to 8,000 bytes"},
      {{0}, DecisionState::keep, max, ""},
      {{0, 7}, DecisionState::exclude, "", "Selected indicator no longer exists"},
      {{1},
       DecisionState::keep,
       "   ",
       "b.example has review warnings. Add a reason before keeping it."},
      {{1}, DecisionState::exclude, "", ""},
      {{2}, DecisionState::keep, "", ""},
  };
  for (const auto& c : cases) {
    auto r = three_indicator_review();
    // Matters most for positions {0, 7}: 0 is valid, yet it must stay undecided because 7 is out
    // of range. Checking and writing position by position would fail here.
    const auto before = r;
    auto s = decide_indicators(r, c.positions, c.state, c.reason, kClock);
    // The reason's length is printed on failure to help tell the cases apart.
    EXPECT_EQ(s ? std::string() : s.error().to_string(), c.error) << c.reason.size();
    if (!c.error.empty()) {
      EXPECT_EQ(r, before);
    }
  }
  auto r = three_indicator_review();
  // The profile hash is left as it was, so the stored fingerprints still match it and the result
  // depends on the flag alone.
  r.profile.require_reason_for_warnings = false;
  EXPECT_OK(decide_indicators(r, {1}, DecisionState::keep, "", kClock));
  auto changed = three_indicator_review();
  // The context is part of the evidence digest, so the fingerprint taken by the builder no longer
  // matches.
  changed.indicators[0].observations[0].context = "edited";
  EXPECT_EQ(tallyport::testing::ErrorText(
                decide_indicators(changed, {0}, DecisionState::keep, "", kClock)),
            "Selected evidence changed; rescan the source");
}

TEST(ReviewServiceTest, DecidesSelectionsByIdentifier) {
  tallyport::testing::AcceptingServices engine;
  auto r = three_indicator_review();
  // An inherited decision: deciding it anew must clear the origin as well as replace the state.
  r.indicators[0].decision.inherited_from = "other";
  r.indicators[0].decision.state = DecisionState::keep;
  const std::string id = r.indicators[0].id;
  // A repeated identifier is accepted, and the decision succeeds with an engine whose analysis
  // fails.
  ASSERT_OK(decide_selection(r, {id, id}, DecisionState::exclude, "x", engine, kClock));
  EXPECT_EQ(r.indicators[0].decision.state, DecisionState::exclude);
  EXPECT_FALSE(r.indicators[0].decision.inherited_from.has_value());
  EXPECT_EQ(tallyport::testing::ErrorText(
                decide_selection(r, {id, "missing"}, DecisionState::keep, "x", engine, kClock)),
            "The selected indicator is no longer in this review");
  auto edited = three_indicator_review();
  // Identifiers come from kind and value, not from observations, so the id taken from the other
  // review still finds this indicator and the refusal is about its evidence.
  edited.indicators[0].observations[0].context = "edited";
  EXPECT_EQ(tallyport::testing::ErrorText(
                decide_selection(edited, {id}, DecisionState::keep, "x", engine, kClock)),
            "Evidence for a.example changed since its decision; rescan the source");
}

TEST(ReviewServiceTest, SelectsIndicatorsInReviewOrderEachOnce) {
  const auto r = three_indicator_review();
  const std::string a = r.indicators[0].id, c = r.indicators[2].id;
  const struct {
    // The fields are the flag that takes the whole review, then identifiers, then values.
    // Identifiers and values add up: c named both ways comes back once, and the result follows the
    // review's order, so {c, a, c} gives {a, c}.
    IndicatorSelection selection;
    std::vector<std::string> expected;
  } cases[] = {
      {{true, {}, {}}, {a, r.indicators[1].id, c}},
      {{false, {c, a, c}, {}}, {a, c}},
      {{false, {c}, {"a.example", "c.example"}}, {a, c}},
      {{false, {}, {}}, {}},
  };
  for (const auto& t : cases) {
    auto chosen = select_indicators(t.selection, r);
    ASSERT_OK(chosen);
    EXPECT_EQ(*chosen, t.expected);
  }
  // Values are the normalized ones, compared exactly.
  EXPECT_EQ(tallyport::testing::ErrorText(select_indicators({true, {a, "nope"}, {}}, r)),
            "Unknown indicator ID: nope");
  // Differs from the held value by case alone: it is not matched, but the message offers the held
  // form.
  EXPECT_EQ(tallyport::testing::ErrorText(select_indicators({false, {}, {"A.example"}}, r)),
            "Unknown normalized indicator: A.example: the review holds it as a.example; --value "
            "takes that canonical form");
}

}  // namespace
}  // namespace tallyport::service

namespace tallyport::service {
namespace {

TEST(ReviewServiceIntegrationTest, ScanReadsWarningListsThenImportsAndAnalyses) {
  testing::FakeEngine engine;
  const tallyport::testing::ScratchDir dir("tp-scan-");
  std::ofstream(dir / "notes.txt") << "a.example b.example";
  std::ofstream(dir / "list.json")
      << R"({"name":"nets","type":"cidr","list":["10.0.0.0/8"],"version":null})";

  // The fields are evidence paths, warning list paths, title and the defang setting, which must
  // reach the profile's export settings.
  auto review = scan_inputs({{dir / "notes.txt"}, {dir / "list.json"}, "Scan", false}, engine);
  ASSERT_OK(review);
  EXPECT_EQ(review->title, "Scan");
  EXPECT_FALSE(review->profile.export_settings.defang);
  ASSERT_EQ(review->profile.warning_lists.size(), 1u);
  EXPECT_EQ(review->profile.warning_lists[0].name, "nets");
  ASSERT_EQ(review->sources.size(), 1u);
  EXPECT_EQ(review->sources[0].content, "a.example b.example");
  EXPECT_EQ(review->indicators.size(), 2u);

  // A warning list that is not a file stops the scan before any evidence is read.
  EXPECT_EQ(tallyport::testing::ErrorText(
                scan_inputs({{dir / "missing.txt"}, {dir.path()}, "Scan", true}, engine)),
            "Source must be a regular file");
  // Still the one from the first scan; the refused scan did not reach the engine.
  EXPECT_EQ(engine.analyses, 1);
}

TEST(ReviewServiceIntegrationTest, StoresAndLoadsReviewFiles) {
  tallyport::testing::AcceptingServices engine;
  const tallyport::testing::ScratchDir dir("tp-review-");
  const auto path = dir / "r.json";
  auto r = three_indicator_review();
  ASSERT_OK(store_review_file(r, path, engine));
  // Made by this engine version, so loading re-analyses and reports the engine's answer.
  EXPECT_EQ(tallyport::testing::ErrorText(load_review_file(path, engine)), "no analysis here");
  // With another engine version the load succeeds although this engine cannot analyse, so no fresh
  // analysis is required.
  r.engine_version = "0.1.0";
  ASSERT_OK(store_review_file(r, path, engine));
  auto loaded = load_review_file(path, engine);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, r);
  auto invalid = r;
  invalid.id = "bad id";
  EXPECT_EQ(tallyport::testing::ErrorText(store_review_file(invalid, path, engine)),
            "Invalid document ID");
  // The refused store must not have replaced the earlier file.
  auto still = load_review_file(path, engine);
  ASSERT_OK(still);
  EXPECT_EQ(still->id, "r");

  // A review as the analysis made it is stored without its fingerprints being taken again, or
  // its sources' digests compared with their contents again; the rest of the check still runs.
  auto stale = r;
  stale.indicators[0].decision.context_fingerprint = "0";
  EXPECT_EQ(tallyport::testing::ErrorText(store_review_file(stale, path, engine)),
            "Evidence for a.example changed since its decision; rescan the source");
  EXPECT_OK(store_analysed_review_file(stale, path, engine));
  auto edited = r;
  // The recorded digest is still that of "x".
  edited.sources[0].content = "y";
  EXPECT_EQ(tallyport::testing::ErrorText(store_review_file(edited, path, engine)),
            "Source a.txt changed since its review; rescan it");
  EXPECT_OK(store_analysed_review_file(edited, path, engine));
  EXPECT_EQ(tallyport::testing::ErrorText(store_analysed_review_file(invalid, path, engine)),
            "Invalid document ID");
}

// The check runs while the document is written: a failed check leaves no file behind and is
// the error even where the writing fails too.
TEST(ReviewServiceIntegrationTest, FailedCheckWinsOverTheWriteAndLeavesNoFile) {
  tallyport::testing::AcceptingServices engine;
  const tallyport::testing::ScratchDir dir("tp-review-");
  auto invalid = three_indicator_review();
  invalid.engine_version = "0.1.0";
  invalid.id = "bad id";
  // The second target lies in a folder that does not exist, so the write would fail by itself.
  for (const auto& target : {dir / "r.json", dir / "missing" / "r.json"}) {
    EXPECT_EQ(tallyport::testing::ErrorText(store_review_file(invalid, target, engine)),
              "Invalid document ID");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ReviewServiceIntegrationTest, LoadingAnalysesOnceInAnyMemberOrderAndShowsTheReviewAlongside) {
  testing::FakeEngine engine;
  const tallyport::testing::ScratchDir dir("tp-load-");
  const auto path = dir / "r.json";
  // The engine names its own result "review-1" on the reload, so a load that compared ids would
  // fail.
  const model::Review stored = testing::analysed(engine, "4d4c0e4b-9f71-4b55-8a55-0a5b8d3c2e10",
                                                 "a.example warn.example b.example");
  ASSERT_OK(store_review_file(stored, path, engine));
  const std::string declared_order = testing::file_text(path);
  // Keys in byte order put the indicators before the sources and the title last.
  auto tree = base::json::parse_json_value(declared_order);
  ASSERT_OK(tree);
  const std::string byte_order = base::json::to_pretty(*tree);
  // Guards the fixture: without a changed key order the second case would repeat the first.
  ASSERT_LT(byte_order.find("\"indicators\""), byte_order.find("\"sources\""));
  const std::string cut_after_sources =
      declared_order.substr(0, declared_order.find("\"indicators\""));

  struct Case {
    std::string text;
    std::string profile_error;
    std::string error;  // whole text; empty for success
    // Minus one marks the cut document, where an analysis may or may not have begun, so the count
    // is not checked.
    int analyses;
  };
  const Case cases[] = {
      {declared_order, "", "", 1},
      {byte_order, "", "", 1},
      // A profile the engine refuses is never analysed, early or late.
      {declared_order, "bad profile", "bad profile", 0},
      // The document fails to read after the sources: its own error, whatever was started.
      {cut_after_sources, "", "", -1},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the load sees the complete
    // text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    engine.profile_error = c.profile_error;
    engine.analyses = 0;
    std::size_t seen_alongside = 0;
    model::Review fresh;
    auto loaded = load_review_file(
        path, engine, [&](model::Review& read) { seen_alongside = read.indicators.size(); },
        &fresh);
    if (c.analyses < 0) {
      // The expected text comes from reading the same file without an engine.
      EXPECT_EQ(tallyport::testing::ErrorText(loaded),
                tallyport::testing::ErrorText(
                    read_review_document(path, tallyport::testing::test_executor())));
      continue;
    }
    EXPECT_EQ(engine.analyses, c.analyses);
    if (c.error.empty()) {
      ASSERT_OK(loaded);
      EXPECT_EQ(*loaded, stored);
      EXPECT_EQ(seen_alongside, stored.indicators.size());
      // The deep check's own analysis is handed over whole rather than freed.
      EXPECT_EQ(fresh.indicators, stored.indicators);
    } else {
      EXPECT_EQ(tallyport::testing::ErrorText(loaded), c.error);
    }
  }
}

// A large review is parsed as it is read from its file: a source longer than the stretch read
// ahead of the parser (its filler escaped to six bytes each), then the indicators.
TEST(ReviewServiceIntegrationTest, ALargeReviewReadsAsItArrivesFromItsFile) {
  testing::FakeEngine engine;
  const tallyport::testing::ScratchDir dir("tp-large-");
  const auto path = dir / "r.json";
  const model::Review stored =
      testing::analysed(engine, "4d4c0e4b-9f71-4b55-8a55-0a5b8d3c2e10",
                        "a.example " + std::string(std::size_t{3} << 20, '\x01') + " b.example");
  ASSERT_OK(store_review_file(stored, path, engine));
  // Each of the 3,145,728 filler bytes takes six in the file, about 18 MiB, which clears this 16
  // MiB bound.
  ASSERT_GT(std::filesystem::file_size(path), std::uint64_t{16} << 20);
  // Building the stored review already counted one analysis.
  engine.analyses = 0;
  auto loaded = load_review_file(path, engine);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, stored);
  EXPECT_EQ(engine.analyses, 1);

  // Cut short, it fails as the same text read whole does.
  const std::string text = testing::file_text(path);
  const std::string cut = text.substr(0, text.size() - 100);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cut;
  auto whole = model::from_json_bytes<model::Review>(cut);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(tallyport::testing::ErrorText(load_review_file(path, engine)),
            document_parse_error(path, whole.error().to_error()).to_string());
}

}  // namespace
}  // namespace tallyport::service
