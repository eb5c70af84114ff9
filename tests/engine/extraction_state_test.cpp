/*
 * Checks how an ExtractionState gathers indicators, observations, findings and import issues
 * through the functions that write to it. An observation is stamped with the evidence_sha256 in
 * force when it is recorded, so tests set that field beforehand where digests matter. A deferring
 * state holds observations in pending until file_pending_observations moves them into the
 * indicators' lists, and parts recorded apart are merged before that filing. An immediate state
 * fed the same sightings is the yardstick, since both ways must end in equal indicators. The
 * remaining tests cover clipping and the limits on what one state accepts.
 */
#include "engine/extraction_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::IndicatorKind;

// A kind left out of the list is dropped by record_observation without an error, so a test has to
// name here each kind that it expects to see recorded.
model::Profile profile_allowing(std::vector<IndicatorKind> kinds) {
  model::Profile p;
  p.allowed_types = std::move(kinds);
  return p;
}

// Each call gives the same id, name and digest, so sightings from separate calls count as one
// source. Tests that need a second source change these fields on a copy.
model::SourceInput source() {
  model::SourceInput s;
  s.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.name = "notes.txt";
  s.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  s.format = model::InputFormat::text;
  return s;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// This time is 2023-11-14T22:13:20 UTC, which the test of recorded order expects as updated_at.
// States that are compared with each other share this clock, as differing decision times would
// make their indicators unequal.
const base::FixedClock kStateClock(base::Timestamp{1700000000, 0});

// A new indicator's decision carries the clock's time when it was found: the text made once
// for a time is used while the time stands, and made again when the clock moves on.
TEST(ExtractionStateTest, NewIndicatorsTakeTheClocksTimeWhenFound) {
  // The test moves `at` after the state has been built, so the state has to go on reading this
  // object for the change to reach it.
  struct SteppedClock final : base::Clock {
    base::Timestamp now() const override { return at; }
    base::Timestamp at{1700000000, 0};
  } clock;
  const auto profile = profile_allowing({IndicatorKind::ipv4});
  ExtractionState state(profile, true, clock);
  state.evidence_sha256 = "digest";
  const auto src = source();
  const auto record = [&](const char* value) {
    return record_observation(state, src, IndicatorKind::ipv4, value, value, "line 1", "",
                              Trimming{});
  };
  ASSERT_OK(record("192.0.2.1"));
  ASSERT_OK(record("192.0.2.2"));
  // Moves on by 60.5 seconds, so the third address must get a new text while the first two keep
  // theirs.
  clock.at = base::Timestamp{1700000060, 500000000};
  ASSERT_OK(record("192.0.2.3"));
  const std::string first = base::format_rfc3339(base::Timestamp{1700000000, 0});
  const std::string later = base::format_rfc3339(clock.at);
  // If both times formatted alike, the comparison at the end would pass even for a state that kept
  // its first text for good.
  ASSERT_NE(first, later);
  std::vector<std::string> times;
  // Iteration follows the keys, not the order of recording. The three addresses sort in the order
  // they were recorded, so the times line up with the expected list.
  for (const auto& [key, indicator] : state.indicators)
    times.push_back(indicator.decision.updated_at);
  EXPECT_EQ(times, (std::vector<std::string>{first, first, later}));
}

// The domain is recorded before the address, yet the address must come out first, because the kind
// is compared before the value.
TEST(ExtractionStateTest, RecordsIndicatorsInKindThenValueOrder) {
  const auto profile = profile_allowing({IndicatorKind::ipv4, IndicatorKind::domain});
  ExtractionState state(profile, true, kStateClock);
  state.evidence_sha256 = "digest-1";
  const auto src = source();
  ASSERT_OK(record_observation(state, src, IndicatorKind::domain, "b.example", "B.example",
                               "line 1, character 1", "ctx", Trimming{}));
  ASSERT_OK(record_observation(state, src, IndicatorKind::ipv4, "192.0.2.1", "192[.]0.2.1",
                               "line 2, character 3", "ctx2", Trimming{}));
  // Changing the digest between two sightings of b.example shows that each observation keeps the
  // one it was recorded under: the first stays "digest-1" and the second gets "digest-2".
  state.evidence_sha256 = "digest-2";
  ASSERT_OK(record_observation(state, src, IndicatorKind::domain, "b.example", "b.example",
                               "line 3, character 1", "ctx3", Trimming{}));
  // A kind the profile does not allow is dropped and counted nowhere.
  ASSERT_OK(record_observation(state, src, IndicatorKind::url, "http://a.example/", "x",
                               "line 4, character 1", "", Trimming{true, false}));

  ASSERT_EQ(state.indicators.size(), 2u);
  // Two sightings of b.example and one of the address make three. The refused URL adds nothing,
  // neither here nor to the two indicators.
  EXPECT_EQ(state.observation_count, 3u);
  auto it = state.indicators.begin();
  const model::Indicator& ip = it->second;
  EXPECT_EQ(ip.kind, IndicatorKind::ipv4);
  // sha256 of "ipv4:192.0.2.1"
  EXPECT_EQ(ip.id, "33ed5132e3d0ade01b501704044c7782cc755eb2108da7a1958f766290b91951");
  EXPECT_EQ(ip.decision.state, model::DecisionState::needs_review);
  EXPECT_EQ(ip.decision.updated_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(ip.decision.reason, "");
  EXPECT_EQ(ip.decision.context_fingerprint, "");
  ++it;
  const model::Indicator& domain = it->second;
  // The raw texts "B.example" and "b.example" differ, but both were recorded under the value
  // b.example, and the value with its kind decides which indicator a sighting joins.
  ASSERT_EQ(domain.observations.size(), 2u);
  const model::Observation& first = domain.observations[0];
  EXPECT_EQ(first.source_id, src.id);
  EXPECT_EQ(first.source_name, "notes.txt");
  EXPECT_EQ(first.source_sha256, src.sha256);
  EXPECT_EQ(first.location, "line 1, character 1");
  EXPECT_EQ(first.raw, "B.example");
  EXPECT_EQ(first.context, "ctx");
  EXPECT_EQ(first.decision_evidence_sha256, "digest-1");
  EXPECT_EQ(domain.observations[1].decision_evidence_sha256, "digest-2");
  // A Trimming with neither flag set reports no loss, so no finding arises.
  EXPECT_TRUE(domain.findings.empty());
}

// An indicator has one finding on what its matches lost, whose text names all of it and the
// indicator's kind, however its matches are recorded: one after another, or in stretches that
// join the review, pairwise first or straight into it.
TEST(ExtractionStateTest, OneTrimmingFindingNamesWhatWasRemovedAndTheKind) {
  // The first flag stands for lost punctuation and the second for lost marks, in the order the
  // initialisers give them.
  const Trimming none, punctuation{true, false}, marks{false, true}, both{true, true};
  const std::string url_punctuation =
      "Probable trailing prose punctuation was removed from a URL. Check the exact original "
      "before keeping it.";
  const std::string url_marks =
      "Formatting marks (emphasis, inline code, passthrough or quotes) were removed from a URL. "
      "Check the exact "
      "original before keeping it.";
  const std::string url_both =
      "Formatting marks (emphasis, inline code, passthrough or quotes) and probable trailing prose "
      "punctuation "
      "were removed from a URL. Check the exact original before keeping it.";
  const std::string email_marks =
      "Formatting marks (emphasis, inline code, passthrough or quotes) were removed from an e-mail "
      "address. Check "
      "the exact original before keeping it.";
  struct Case {
    IndicatorKind kind;
    std::vector<Trimming> sightings;
    std::string expected;
  };
  // The expected text depends on the union of the losses, not on their order or number: {marks,
  // none, punctuation} and {punctuation, marks} both give url_both, and a repeated loss adds no
  // second finding.
  const Case cases[] = {
      {IndicatorKind::url, {punctuation, punctuation}, url_punctuation},
      {IndicatorKind::url, {none, marks, marks}, url_marks},
      {IndicatorKind::url, {marks, none, punctuation}, url_both},
      {IndicatorKind::url, {punctuation, marks}, url_both},
      {IndicatorKind::url, {both, punctuation}, url_both},
      {IndicatorKind::email, {marks, none, marks}, email_marks},
  };
  const auto profile = profile_allowing({IndicatorKind::url, IndicatorKind::email});
  const auto src = source();
  for (const Case& c : cases) {
    // The sightings recorded into the review's state, each in a stretch of its own joined to
    // it, and all in two stretches joined to each other first.
    ExtractionState immediate(profile, true, kStateClock);
    ExtractionState joined(profile, true, kStateClock);
    ExtractionState paired(profile, true, kStateClock);
    std::vector<std::unique_ptr<ExtractionState>> stretches;
    // These pointers stay valid while `stretches` grows, because the vector moves only the
    // unique_ptrs and not the states they own.
    std::vector<ExtractionState*> halves;
    for (int half = 0; half < 2; ++half) {
      stretches.push_back(std::make_unique<ExtractionState>(profile, true, kStateClock));
      halves.push_back(stretches.back().get());
    }
    const std::string value = c.kind == IndicatorKind::url ? "https://a.example/" : "bob@a.example";
    for (std::size_t i = 0; i < c.sightings.size(); ++i) {
      ASSERT_OK(
          record_observation(immediate, src, c.kind, value, "raw", "line 1", "", c.sightings[i]));
      // This state ends with the iteration, whereas `joined` is read after the loop, so what the
      // merge leaves in `joined` must not depend on it.
      ExtractionState own(profile, true, kStateClock);
      // Both flags are set before the first recording, so that the whole stretch is recorded as a
      // deferring part.
      own.defer_observations = own.is_part = true;
      ASSERT_OK(record_observation(own, src, c.kind, value, "raw", "line 1", "", c.sightings[i]));
      joined.defer_observations = true;
      merge_part(joined, own);
      // Sightings alternate between the halves: for {marks, none, punctuation} half 0 gets the
      // first and third, and half 1 gets the second.
      ExtractionState& half = *halves[i % 2];
      half.defer_observations = half.is_part = true;
      ASSERT_OK(record_observation(half, src, c.kind, value, "raw", "line 1", "", c.sightings[i]));
    }
    // For {punctuation, marks} each half knows of one loss only, so this join between two parts
    // already has to unite them. The result is still a part and then goes into `paired`.
    merge_part(*halves[0], *halves[1]);
    paired.defer_observations = true;
    merge_part(paired, *halves[0]);
    // No state is filed before this check, so findings must be present in the indicators as soon
    // as sightings are recorded or merged, without waiting for the pending observations.
    for (ExtractionState* state : {&immediate, &joined, &paired}) {
      ASSERT_EQ(state->indicators.size(), 1u);
      const auto& findings = state->indicators.begin()->second.findings;
      ASSERT_EQ(findings.size(), 1u) << c.expected;
      EXPECT_EQ(findings[0].code, "prose_punctuation");
      EXPECT_EQ(findings[0].severity, model::Severity::warning);
      EXPECT_EQ(findings[0].message, c.expected);
      EXPECT_FALSE(findings[0].list.has_value());
    }
  }
  // Matches that lost nothing make no finding.
  ExtractionState state(profile, true, kStateClock);
  ASSERT_OK(record_observation(state, src, IndicatorKind::url, "https://a.example/", "raw",
                               "line 1", "", none));
  EXPECT_TRUE(state.indicators.begin()->second.findings.empty());
}

// Deferred filing must give each indicator the observations immediate recording gives it, in
// the same order, with the digest each was recorded under.
TEST(ExtractionStateTest, DeferredFilingMatchesImmediateRecording) {
  const auto profile = profile_allowing({IndicatorKind::ipv4, IndicatorKind::domain});
  auto other = source();
  other.id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  other.name = "other.txt";
  other.sha256 = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
  const auto src = source();
  struct Sighting {
    const model::SourceInput* source;
    const char* digest;
    IndicatorKind kind;
    const char* value;
    const char* raw;
  };
  // b.example is seen under d1, d2 and then d1 again, and from two sources. Filing therefore
  // cannot rely on a digest or a source appearing in a single unbroken run.
  const Sighting sightings[] = {
      {&src, "d1", IndicatorKind::domain, "b.example", "B.example"},
      {&src, "d1", IndicatorKind::ipv4, "192.0.2.1", "192[.]0.2.1"},
      {&src, "d2", IndicatorKind::domain, "b.example", "b[.]example"},
      {&src, "d2", IndicatorKind::url, "http://a.example/", "refused kind"},
      {&other, "d2", IndicatorKind::domain, "a.example", "a.example"},
      {&other, "d1", IndicatorKind::domain, "b.example", "b.example"},
      {&src, "d1", IndicatorKind::ipv4, "192.0.2.1", "192.0.2.1"},
  };
  ExtractionState immediate(profile, true, kStateClock);
  ExtractionState deferred(profile, true, kStateClock);
  // Set before anything is recorded, so that no observation goes straight into an indicator's
  // list.
  deferred.defer_observations = true;
  int n = 0;
  for (const Sighting& s : sightings) {
    for (ExtractionState* state : {&immediate, &deferred}) {
      state->evidence_sha256 = s.digest;
      ASSERT_OK(record_observation(*state, *s.source, s.kind, s.value, s.raw,
                                   "line " + std::to_string(n), "context " + std::to_string(n),
                                   Trimming{}));
    }
    ++n;
  }
  // Observations are counted when recorded, so the totals agree even though the deferring state
  // has filed nothing yet. The refused URL is missing from both.
  EXPECT_EQ(deferred.observation_count, immediate.observation_count);
  // The indicators themselves exist from the first sighting, and only their lists wait for the
  // filing.
  for (const auto& [key, indicator] : deferred.indicators) {
    EXPECT_TRUE(indicator.observations.empty());
  }
  file_pending_observations(deferred, tallyport::testing::test_executor());
  EXPECT_TRUE(deferred.pending.empty());
  // One address and the two domains a.example and b.example.
  ASSERT_EQ(deferred.indicators.size(), 3u);
  EXPECT_EQ(deferred.indicators, immediate.indicators);
}

// Enough observations to be filed by several threads, each indicator's list by one of them,
// over two sources and changing digests: the lists are still those of recording them in order.
TEST(ExtractionStateTest, DeferredFilingOnSeveralThreadsKeepsEachListInOrder) {
  const auto profile = profile_allowing({IndicatorKind::ipv4, IndicatorKind::domain});
  auto other = source();
  other.id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  other.name = "other.txt";
  const auto src = source();
  // The result must not depend on the number of workers, and with 0 workers the filing still has
  // to finish.
  for (std::size_t workers : {0u, 1u, 5u}) {
    base::Executor executor(workers);
    ExtractionState immediate(profile, true, kStateClock);
    ExtractionState deferred(profile, true, kStateClock);
    deferred.defer_observations = true;
    for (std::size_t n = 0; n < 90'000; ++n) {
      // A few indicators seen very often, many seen a few times.
      const std::size_t pick = n % 3 == 0 ? n % 7 : (n * 7919) % 3001;
      // The kind follows from the parity of the number, so a given value has one kind throughout.
      // That keeps the indicators to at most 3001, the numbers 0 to 3000.
      const IndicatorKind kind = pick % 2 == 0 ? IndicatorKind::domain : IndicatorKind::ipv4;
      const std::string value = std::to_string(pick);
      for (ExtractionState* state : {&immediate, &deferred}) {
        // The digest changes after every five observations: n from 0 to 4 share "digest 0", and n
        // = 5 starts "digest 1".
        state->evidence_sha256 = "digest " + std::to_string(n / 5);
        ASSERT_OK(record_observation(*state, n % 11 == 0 ? other : src, kind, value,
                                     "raw " + std::to_string(n % 13), "line " + std::to_string(n),
                                     "context " + std::to_string(n / 3), Trimming{}));
      }
    }
    file_pending_observations(deferred, executor);
    EXPECT_TRUE(deferred.pending.empty());
    ASSERT_EQ(deferred.indicators.size(), immediate.indicators.size()) << workers << " workers";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of
    // observations.
    EXPECT_TRUE(deferred.indicators == immediate.indicators) << workers << " workers";
    // Each list was made once, at its full size.
    for (const auto& [key, indicator] : deferred.indicators) {
      // A list that grew step by step would usually end with spare capacity, so equality here
      // shows that its final length was known before it was filled.
      ASSERT_EQ(indicator.observations.capacity(), indicator.observations.size()) << key.second;
    }
  }
}

// Stretches recorded apart and joined, some pairwise first, then filed: the lists are those of
// recording the stretches one after another, each made once at its full size.
TEST(ExtractionStateTest, JoinedStretchesFileAsOneRecording) {
  const auto profile = profile_allowing({IndicatorKind::ipv4, IndicatorKind::domain});
  const auto src = source();
  base::Executor executor(3);
  ExtractionState immediate(profile, true, kStateClock);
  ExtractionState review(profile, true, kStateClock);
  review.defer_observations = true;
  // Seen once before the stretches, recorded into the review's state itself.
  review.evidence_sha256 = immediate.evidence_sha256 = "digest before";
  for (ExtractionState* state : {&immediate, &review}) {
    // The stretches record odd numbers as ipv4, so this domain "3" shares no indicator with their
    // "3". Its list holds only the sightings from before and after the stretches.
    ASSERT_OK(record_observation(*state, src, IndicatorKind::domain, "3", "3", "line 0", "c",
                                 Trimming{}));
  }
  std::vector<std::unique_ptr<ExtractionState>> stretches;
  for (std::size_t part = 0; part < 5; ++part) {
    stretches.push_back(std::make_unique<ExtractionState>(profile, true, kStateClock));
    stretches.back()->defer_observations = true;
    stretches.back()->is_part = true;
    for (std::size_t n = 0; n < 20'000; ++n) {
      // Even n choose among 7 numbers and odd n among 1501, which mixes long lists with short
      // ones. In part 0, n = 1 gives 7919 % 1501 = 414, a domain; in part 1, n = 0 gives 13 % 7 =
      // 6, also a domain.
      const std::size_t pick = (n * 7919 + part * 13) % (n % 2 == 0 ? 7 : 1501);
      const IndicatorKind kind = pick % 2 == 0 ? IndicatorKind::domain : IndicatorKind::ipv4;
      const std::string digest = "digest " + std::to_string(part) + "/" + std::to_string(n / 4);
      const std::string location = "line " + std::to_string(part * 100'000 + n);
      // The immediate state receives the stretches one after another, and that is the order the
      // merge has to reproduce.
      for (ExtractionState* state : {&immediate, stretches.back().get()}) {
        state->evidence_sha256 = digest;
        ASSERT_OK(record_observation(*state, src, kind, std::to_string(pick), "raw", location,
                                     "context", Trimming{}));
      }
    }
  }
  std::vector<ExtractionState*> parts;
  // The order of this vector is the order of recording, which the merged lists must follow.
  for (const auto& stretch : stretches) parts.push_back(stretch.get());
  // The review's single observation and 5 times 20,000 from the parts make 100,001, below the
  // limit of 250,000, so the parts must be found to fit before they are merged.
  ASSERT_TRUE(parts_fit(review, parts));
  merge_parts(review, parts, executor);
  // Seen after the stretches, in the review's state again: after theirs in the lists, and one
  // of them new.
  review.evidence_sha256 = immediate.evidence_sha256 = "digest after";
  for (ExtractionState* state : {&immediate, &review}) {
    // "4" is even, so the stretches have it as a domain too and this sighting must follow theirs.
    // "3" continues the indicator from before the stretches, and the last value starts a new one.
    for (const char* value : {"3", "4", "no stretch saw this"}) {
      ASSERT_OK(record_observation(*state, src, IndicatorKind::domain, value, value, "line 9", "c",
                                   Trimming{}));
    }
  }
  // One filing covers all three phases, 1 + 100,000 + 3 observations, whether they were recorded
  // into the review directly or came in by the merge.
  file_pending_observations(review, executor);
  EXPECT_TRUE(review.pending.empty());
  EXPECT_EQ(review.observation_count, immediate.observation_count);
  ASSERT_EQ(review.indicators.size(), immediate.indicators.size());
  EXPECT_TRUE(review.indicators == immediate.indicators);
  for (const auto& [key, indicator] : review.indicators) {
    ASSERT_EQ(indicator.observations.capacity(), indicator.observations.size()) << key.second;
  }
}

// The entries of a stretch come out by kind, then by the bytes of the value: values that share
// their first eight bytes, one that is the start of another, bytes beyond ASCII and an empty one.
TEST(ExtractionStateTest, StretchEntriesInKeyOrder) {
  // "update12.example" appears both as a domain and as an md5, which must stay two entries.
  // Comparing signed chars would put the value that starts with \xC3 ahead of the ASCII ones, and
  // comparing only eight bytes would leave four of the domains tied.
  const std::pair<IndicatorKind, std::string> added[] = {
      {IndicatorKind::domain, "update12.example"},
      {IndicatorKind::domain, "update12"},
      {IndicatorKind::ipv4, "192.0.2.10"},
      {IndicatorKind::domain, "update12.examplf"},
      {IndicatorKind::domain, "\xC3\xA9t\xC3\xA9.example"},
      {IndicatorKind::domain, "update1"},
      {IndicatorKind::ipv4, "192.0.2.1"},
      {IndicatorKind::domain, ""},
      {IndicatorKind::domain, "update12\x01"},
      {IndicatorKind::md5, "update12.example"},
  };
  // Declared before the table that is built on it, so that it is destroyed after the table.
  std::pmr::monotonic_buffer_resource arena;
  PartIndicatorTable table(&arena);
  for (const auto& [kind, value] : added) {
    // The caller supplies the hash, made from the hash of the text combined with the kind, so that
    // it matches the pair being added.
    table.add(kind, value,
              PartIndicatorTable::hash_with_kind(kind, model::SharedTextTable::hash_of(value)));
  }
  std::vector<std::pair<IndicatorKind, std::string>> expected(std::begin(added), std::end(added));
  // The expected order comes from sorting the pairs with IndicatorKeyLess, apart from the table,
  // so in_key_order has to agree with that comparison.
  std::sort(expected.begin(), expected.end(), IndicatorKeyLess{});
  std::vector<std::pair<IndicatorKind, std::string>> got;
  for (const PartIndicator* entry : table.in_key_order()) {
    got.emplace_back(entry->kind, std::string(entry->value));
  }
  EXPECT_EQ(got, expected);
}

// An issue's raw text is clipped to 512 characters including the ellipsis, so 511 pass whole and
// 512 become 511 and the mark. The 511 accented letters take 1022 bytes and still stay whole, as
// characters are what counts.
TEST(ExtractionStateTest, ClipsIssueRawTextsAndContexts) {
  const auto profile = profile_allowing({IndicatorKind::md5});
  ExtractionState state(profile, true, kStateClock);
  const auto src = source();
  ASSERT_OK(record_import_issue(state, "a.csv", "row 2", repeat("\u00e9", 511), "m1"));
  ASSERT_OK(record_import_issue_text(state, "a.csv", "row 3", repeat("x", 512), "m2"));
  EXPECT_EQ(state.issues[0].raw, repeat("\u00e9", 511));
  EXPECT_EQ(state.issues[1].raw, repeat("x", 511) + "\u2026");
  EXPECT_EQ(state.issues[1].source_name, "a.csv");
  EXPECT_EQ(state.issues[1].location, "row 3");
  EXPECT_EQ(state.issues[1].message, "m2");

  const std::string long_raw(9000, 'a');
  // 641 characters of context come out as 639 and the ellipsis, 640 in all, while the raw text of
  // 9000 keeps its full length.
  ASSERT_OK(record_observation(state, src, IndicatorKind::md5, "v", long_raw, "l", repeat("y", 641),
                               Trimming{}));
  const auto& seen = state.indicators.begin()->second.observations[0];
  EXPECT_EQ(seen.raw, long_raw);  // raw texts of observations are kept whole
  EXPECT_EQ(seen.context, repeat("y", 639) + "\u2026");
}

// A text stays whole only when it is shorter than the limit: with a limit of 3, "ab" is kept, but
// "abc" becomes "ab" and the ellipsis. The result, mark included, never exceeds the limit in these
// cases, and a two-byte letter counts as one character.
TEST(ExtractionStateTest, ClipText) {
  EXPECT_EQ(clip_text("", 1), "");
  EXPECT_EQ(clip_text("a", 1), "\u2026");
  EXPECT_EQ(clip_text("ab", 3), "ab");
  EXPECT_EQ(clip_text("abc", 3), "ab\u2026");
  EXPECT_EQ(clip_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u2026");
}

TEST(ExtractionStateTest, IndicatorLimit) {
  const auto profile = profile_allowing({IndicatorKind::md5});
  ExtractionState state(profile, true, kStateClock);
  const auto src = source();
  // Each number is a new value, so the loop ends with the state holding exactly the permitted
  // number of indicators.
  for (std::size_t i = 0; i < kMaxIndicators; ++i) {
    ASSERT_OK(record_observation(state, src, IndicatorKind::md5, std::to_string(i), "", "", "",
                                 Trimming{}));
  }
  auto r = record_observation(state, src, IndicatorKind::md5, "new", "", "", "", Trimming{});
  EXPECT_EQ(tallyport::testing::ErrorText(r), "Review exceeds 100,000 unique indicators");
  // Another sighting of a known indicator is still recorded.
  EXPECT_OK(record_observation(state, src, IndicatorKind::md5, "7", "", "", "", Trimming{}));
  // The refused "new" is not counted. The one above the maximum is the repeated sighting of "7".
  EXPECT_EQ(state.observation_count, kMaxIndicators + 1);
}

TEST(ExtractionStateTest, ObservationAndIssueLimits) {
  const auto profile = profile_allowing({IndicatorKind::md5});
  ExtractionState state(profile, true, kStateClock);
  const auto src = source();
  // Repeating one value keeps the state at a single indicator, so the limit on unique indicators
  // cannot be what stops the next recording.
  for (std::size_t i = 0; i < kMaxObservations; ++i) {
    ASSERT_OK(record_observation(state, src, IndicatorKind::md5, "same", "", "", "", Trimming{}));
  }
  EXPECT_EQ(tallyport::testing::ErrorText(
                record_observation(state, src, IndicatorKind::md5, "same", "", "", "", Trimming{})),
            "Review exceeds 250,000 observations");
  // A value not seen before is refused with the same message, so a full state takes no observation
  // of new or known indicators.
  EXPECT_EQ(tallyport::testing::ErrorText(record_observation(state, src, IndicatorKind::md5,
                                                             "other", "", "", "", Trimming{})),
            "Review exceeds 250,000 observations");

  // Issues have a limit of their own: the state is already full of observations here and must
  // still accept them.
  for (std::size_t i = 0; i < kMaxImportIssues; ++i) {
    ASSERT_OK(record_import_issue_text(state, "s", "", "", "m"));
  }
  EXPECT_EQ(tallyport::testing::ErrorText(record_import_issue_text(state, "s", "", "", "m")),
            "Too many import issues (limit 250,000)");
}

TEST(ExtractionStateTest, EvidenceTextDigestsOnce) {
  const EvidenceText e("abc");
  // sha256sum of the three bytes "abc"
  EXPECT_EQ(e.sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Asking for the digest leaves the text readable and unchanged.
  EXPECT_EQ(e.text(), "abc");
}

}  // namespace
}  // namespace tallyport::engine
