/*
 * Covers building a run from input snapshots, alone or on top of a previous run, a release
 * baseline or an analysis made ahead. Tests chain runs by passing the earlier one back in, then
 * check which decisions are carried, which are set aside and how each change is labelled. An
 * indicator's decision depends on its evidence fingerprint, while its lifecycle follows its id, so
 * the two are checked separately. The remaining tests fix the rules on evaluation times and the
 * order of the change list.
 */
#include "workflow/preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/decisions.h"
#include "workflow/fingerprints.h"
#include "workflow/validation.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

using model::IndicatorKind;
using testing::indicator_id;

// The steps below rely on where these occur: the domain in both the notes and the feed, the host
// and the hash in the notes, the row address in the feed.
const std::string kPreparedC2 = indicator_id(IndicatorKind::domain, "c2.badcorp.net");
const std::string kHost = indicator_id(IndicatorKind::ipv4, "192.0.2.44");
const std::string kPreparedHash =
    indicator_id(IndicatorKind::md5, "44d88612fea8a8f36de82e1278abb02f");
const std::string kRow = indicator_id(IndicatorKind::ipv4, "198.51.100.7");

// Wraps the preparation for tests that expect success. A failure is recorded and an empty run
// returned, so later lookups by id with at() will throw.
WorkflowRun prepare(const WorkflowConfig& config, std::vector<model::SourceInput> inputs,
                    const WorkflowRun* previous, const char* as_of,
                    const Release* baseline = nullptr) {
  auto run = prepare_workflow_run(config, std::move(inputs), previous, baseline, as_of,
                                  tallyport::testing::test_executor());
  EXPECT_TRUE(run.has_value()) << run.error().to_string();
  if (!run) return WorkflowRun{};
  return std::move(*run);
}

std::vector<std::string> all_ids(const WorkflowRun& run) {
  std::vector<std::string> ids;
  for (const auto& indicator : run.review.indicators) ids.push_back(indicator.id);
  return ids;
}

// Keyed by id for comparison with a literal map. Should an id occur twice in the changes, the
// later entry wins.
std::map<std::string, ChangeKind> change_kinds(const WorkflowRun& run) {
  std::map<std::string, ChangeKind> kinds;
  for (const auto& change : run.changes) kinds[change.indicator_id] = change.kind;
  return kinds;
}

// The first run of the chain, every indicator kept.
WorkflowRun decided_first_run() {
  // 10:00 at +02:00 is 08:00 UTC, and the microseconds are cut to milliseconds, so the run is
  // stored at 08:00:00.123Z.
  WorkflowRun run = prepare(testing::two_source_config(), testing::snapshots(), nullptr,
                            "2025-03-01T10:00:00.123456+02:00");
  EXPECT_OK(apply_workflow_decisions(run, all_ids(run), model::DecisionState::keep, "confirmed",
                                     tallyport::testing::test_executor()));
  return run;
}

// The order of a stable sort by id, for ids that share their first eight bytes or more, are
// shorter than eight, are empty, differ only past a zero byte, or are repeated.
TEST(PreparationTest, ChangesSortByIdAsAStableSortWould) {
  // Exactly eight bytes, so the ids built on it cannot be told apart by their first eight bytes
  // and need a comparison of the rest.
  const std::string same8 = "abcdefgh";
  // The lengths 4 and 3 keep the zero bytes, where a plain literal would end at the first one. The
  // byte 0xff must sort last, as std::string compares bytes unsigned.
  const std::vector<std::string> ids = {same8 + "z",
                                        same8 + "a",
                                        same8,
                                        "abc",
                                        "",
                                        "abd",
                                        std::string("ab\0c", 4),
                                        std::string("ab\0", 3),
                                        "ab",
                                        same8 + "a",
                                        "\xff",
                                        "b",
                                        std::string(64, 'f')};
  std::vector<WorkflowChange> changes;
  // The repeated id stands at indexes 1 and 9. Both get the kind absent, but 9 is divisible by 3
  // and has a previous state while 1 has none, so swapping the two would show.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    changes.push_back({ids[i], i % 2 ? ChangeKind::absent : ChangeKind::new_indicator,
                       i % 3 ? std::nullopt : std::optional(model::DecisionState::keep)});
  }
  std::vector<WorkflowChange> expected = changes;
  // The standard library's stable sort serves as the reference, using the same comparison of ids.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.indicator_id < b.indicator_id; });
  sort_by_indicator_id(changes);
  ASSERT_EQ(changes.size(), expected.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].indicator_id, expected[i].indicator_id) << i;
    EXPECT_EQ(changes[i].kind, expected[i].kind) << i;
    EXPECT_EQ(changes[i].previous_state, expected[i].previous_state) << i;
  }
}

TEST(PreparationTest, FirstRunStartsEveryIndicatorNew) {
  const WorkflowConfig config = testing::two_source_config();
  const WorkflowRun run =
      prepare(config, testing::snapshots(), nullptr, "2025-03-01T10:00:00.123456+02:00");
  EXPECT_EQ(run.as_of, "2025-03-01T08:00:00.123Z");
  EXPECT_EQ(run.review.engine_version, "workflow-analysis-1");
  // The review inside the run shares the run's id and time.
  EXPECT_EQ(run.review.id, run.id);
  EXPECT_EQ(run.review.created_at, run.as_of);
  EXPECT_TRUE(run.prior_decisions.empty());
  EXPECT_FALSE(run.baseline.has_value());
  EXPECT_EQ(change_kinds(run),
            (std::map<std::string, ChangeKind>{{kPreparedC2, ChangeKind::new_indicator},
                                               {kHost, ChangeKind::new_indicator},
                                               {kPreparedHash, ChangeKind::new_indicator},
                                               {kRow, ChangeKind::new_indicator}}));
  // Computed again from the configuration, to check that even undecided indicators already store
  // the fingerprint that later decisions are measured against.
  const DecisionFingerprints fingerprints(config.sources, policy_context_digest(config));
  bool warning_listed = false;
  for (const auto& indicator : run.review.indicators) {
    // A finding without a list compares unequal to the name, so it needs no separate test.
    for (const auto& finding : indicator.findings) warning_listed |= finding.list == "watch";
    EXPECT_EQ(indicator.decision.state, model::DecisionState::needs_review);
    EXPECT_EQ(indicator.decision.updated_at, run.as_of);
    EXPECT_EQ(indicator.decision.context_fingerprint, *fingerprints.of(indicator));
    const Lifecycle& lifecycle = run.lifecycle.at(indicator.id);
    // The rest of the STIX id is not predictable, so just its prefix is checked; rfind from
    // position 0 matches at the start alone.
    EXPECT_EQ(lifecycle.stix_id.view().rfind("indicator--", 0), 0u);
    EXPECT_EQ(lifecycle.valid_from, run.as_of);
    // 30 days after 1 March, with the milliseconds kept.
    EXPECT_EQ(lifecycle.valid_until, "2025-03-31T08:00:00.123Z");
  }
  EXPECT_TRUE(warning_listed);
  for (const auto& change : run.changes) EXPECT_FALSE(change.previous_state.has_value());
}

TEST(PreparationTest, RunChainCarriesOnlyDecisionsWhoseEvidenceHeld) {
  const WorkflowRun first = decided_first_run();
  // Keeps the first run's decisions by id, to compare with those the next run sets aside.
  std::map<std::string, model::ReviewDecision> decisions;
  for (const auto& indicator : first.review.indicators)
    decisions[indicator.id] = indicator.decision;
  WorkflowConfig flipped = testing::two_source_config();
  flipped.policy.require_reason_for_kept = false;
  const auto U = ChangeKind::unchanged;
  const auto E = ChangeKind::evidence_changed;
  // Each step starts from the same first run and changes one thing. The rewritten address
  // 198.51.100[.]7 still gives the same indicator, but its row hash differs, so that row alone
  // changes. Text counts as a whole, so one byte affects everything found in the notes, the domain
  // included, though its feed row is untouched. The policy flag affects all four.
  const struct {
    const char* name;
    WorkflowConfig config;
    std::string notes;
    std::string feed;
    std::map<std::string, ChangeKind> kinds;
  } steps[] = {
      {"same inputs",
       testing::two_source_config(),
       testing::kNotes,
       testing::kFeed,
       {{kPreparedC2, U}, {kHost, U}, {kPreparedHash, U}, {kRow, U}}},
      {"one csv row edited",
       testing::two_source_config(),
       testing::kNotes,
       "ioc,type\n198.51.100[.]7,ipv4\nc2.badcorp.net,domain\n",
       {{kPreparedC2, U}, {kHost, U}, {kPreparedHash, U}, {kRow, E}}},
      {"one byte of text",
       testing::two_source_config(),
       "Beacon to c2.badcorp.net from 192.0.2.44 seen today!\n"
       "Dropper hash 44d88612fea8a8f36de82e1278abb02f\n",
       testing::kFeed,
       {{kPreparedC2, E}, {kHost, E}, {kPreparedHash, E}, {kRow, U}}},
      {"policy flag flipped",
       flipped,
       testing::kNotes,
       testing::kFeed,
       {{kPreparedC2, E}, {kHost, E}, {kPreparedHash, E}, {kRow, E}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const WorkflowRun next = prepare(step.config, testing::snapshots(step.notes, step.feed), &first,
                                     "2025-03-02T08:00:00Z");
    EXPECT_EQ(change_kinds(next), step.kinds);
    for (const auto& indicator : next.review.indicators) {
      const auto& decision = indicator.decision;
      // A carried decision keeps its state and names the first run. Otherwise the indicator goes
      // back to needing review.
      const bool carried = step.kinds.at(indicator.id) == U;
      EXPECT_EQ(decision.state,
                carried ? model::DecisionState::keep : model::DecisionState::needs_review);
      EXPECT_EQ(decision.inherited_from,
                carried ? std::optional<std::string>(first.id) : std::nullopt);
      // Holds just the decisions that were set aside, so a carried one must not appear here too.
      EXPECT_EQ(next.prior_decisions.count(indicator.id), carried ? 0u : 1u);
      if (!carried) {
        // The old decision is kept exactly as made, so a reviewer can still see what was decided
        // before the evidence changed.
        EXPECT_EQ(next.prior_decisions.at(indicator.id), decisions.at(indicator.id));
      }
      // The lifecycle is the same whether or not the decision was carried: preparing a later run
      // neither extends validity nor changes the STIX id.
      EXPECT_EQ(next.lifecycle.at(indicator.id), first.lifecycle.at(indicator.id));
    }
    for (const auto& change : next.changes) {
      // Changed entries also name the earlier state, although the indicator itself has been reset.
      EXPECT_EQ(change.previous_state, model::DecisionState::keep);
    }
  }
}

// A previous run that this engine reads otherwise, as one prepared by a build whose extraction
// differed under the same analysis version: each decision whose indicator this engine gives
// again with the same evidence carries over, as from a run of the same analysis, and only the
// others are set aside. Here the earlier build read a link's closing parenthesis into the note's
// URL, which 200 typed CSV rows and the note's address do not share.
TEST(PreparationTest, APreviousRunThisEngineReadsOtherwiseCarriesItsUnchangedDecisions) {
  const WorkflowConfig config = testing::two_source_config();
  // Supplies the 200 feed addresses. The first snapshot is then replaced by a note holding one
  // link and one address, which makes the 202 indicators expected below.
  std::vector<model::SourceInput> inputs = testing::address_snapshots(200);
  inputs[0] = model::SourceInput::make(
      "notes", "See [the write-up](https://x.example.com/a) on 192.0.2.44.\n",
      model::InputFormat::text);
  // Returns a fresh copy on each call, because preparation takes its inputs by value and they are
  // needed several times.
  const auto snapshots = [&inputs] { return inputs; };
  WorkflowRun first = prepare(config, snapshots(), nullptr, "2025-03-01T08:00:00Z");
  ASSERT_EQ(first.review.indicators.size(), 202u);
  EXPECT_OK(apply_workflow_decisions(first, all_ids(first), model::DecisionState::keep, "confirmed",
                                     tallyport::testing::test_executor()));
  // The id comes from the value without the parenthesis, so changing the raw text below leaves the
  // id as it is.
  const std::string link = indicator_id(IndicatorKind::url, "https://x.example.com/a");
  const DecisionFingerprints fingerprints(config.sources, policy_context_digest(config));
  for (auto& indicator : first.review.indicators) {
    if (indicator.id != link) continue;
    // As the earlier build saved it: its reading, and its decision made on that reading.
    indicator.observations[0].raw = "https://x.example.com/a)";
    // Must follow the change to the raw text, since the fingerprint is computed from the
    // indicator's observations. The saved decision then agrees with its own run, as it would have
    // in the earlier build.
    indicator.decision.context_fingerprint = *fingerprints.of(indicator);
  }
  // Confirms that the altered run really is one this engine reads otherwise, without which the
  // rest of the test would prove nothing.
  EXPECT_EQ(
      tallyport::testing::ErrorText(check_run_analysis(first, tallyport::testing::test_executor())),
      testing::read_otherwise("The evidence of the run's URL https://x.example.com/a in its source "
                              "notes differs from what this engine extracts"));

  const WorkflowRun next = prepare(config, snapshots(), &first, "2025-03-02T08:00:00Z");
  std::size_t carried = 0;
  for (const auto& indicator : next.review.indicators) {
    const bool read_otherwise = indicator.id == link;
    EXPECT_EQ(indicator.decision.state,
              read_otherwise ? model::DecisionState::needs_review : model::DecisionState::keep)
        << indicator.value;
    if (!read_otherwise) {
      EXPECT_EQ(indicator.decision.inherited_from, first.id);
      ++carried;
    }
    // This includes the link: its decision is reset, but its STIX id and validity stay.
    EXPECT_EQ(next.lifecycle.at(indicator.id), first.lifecycle.at(indicator.id));
  }
  // All 202 indicators except the link.
  EXPECT_EQ(carried, 201u);
  ASSERT_EQ(next.prior_decisions.size(), 1u);
  EXPECT_EQ(next.prior_decisions.at(link).state, model::DecisionState::keep);
  // The link counts as changed evidence, not as a new indicator, because its id was in the
  // previous run.
  EXPECT_EQ(change_kinds(next).at(link), ChangeKind::evidence_changed);
  EXPECT_EQ(change_kinds(next).at(kHost), ChangeKind::unchanged);

  // A previous run whose source was edited since, or that is not sound, is refused as before.
  const auto refusal = [&](const WorkflowRun& previous) {
    return tallyport::testing::ErrorText(prepare_workflow_run(config, snapshots(), &previous,
                                                              nullptr, "2025-03-02T08:00:00Z",
                                                              tallyport::testing::test_executor()));
  };
  // Copied before first is altered further down, so each refusal has a single cause.
  WorkflowRun edited = first;
  // The notes are the second source in the run although they were the first input. The added space
  // changes the content while the stored hash stays as it was.
  edited.review.sources[1].content = edited.review.sources[1].content.str() + " ";
  EXPECT_EQ(refusal(edited), "Source 'notes' content hash mismatch");
  // Comes last because it alters first itself, which the checks above compare against.
  first.review.indicators[0].observations.clear();
  EXPECT_EQ(refusal(first), "Saved indicator is missing provenance");
}

TEST(PreparationTest, IndicatorDroppedAndBackKeepsItsStixIdAndComesBackNew) {
  const WorkflowConfig config = testing::two_source_config();
  const WorkflowRun first = decided_first_run();
  // The feed loses the address row but keeps the domain row, so one indicator disappears and the
  // others remain.
  const WorkflowRun without =
      prepare(config, testing::snapshots(testing::kNotes, "ioc,type\nc2.badcorp.net,domain\n"),
              &first, "2025-03-02T08:00:00Z");
  EXPECT_EQ(change_kinds(without).at(kRow), ChangeKind::absent);
  // Absent indicators are not in the review, so their entries have to be merged into the id order,
  // not just appended.
  EXPECT_TRUE(
      std::is_sorted(without.changes.begin(), without.changes.end(),
                     [](const auto& a, const auto& b) { return a.indicator_id < b.indicator_id; }));
  // The row had been kept in the first run, but a decision is set aside only for an indicator that
  // is still present.
  EXPECT_EQ(without.prior_decisions.count(kRow), 0u);
  // The lifecycle outlasts the indicator, and this is what lets a returning one get its old STIX
  // id back.
  EXPECT_EQ(without.lifecycle.at(kRow), first.lifecycle.at(kRow));

  // The previous run here is the one without the row, so the first run's decision is out of reach.
  const WorkflowRun back = prepare(config, testing::snapshots(), &without, "2025-03-03T08:00:00Z");
  EXPECT_EQ(change_kinds(back).at(kRow), ChangeKind::new_indicator);
  EXPECT_EQ(back.lifecycle.at(kRow).stix_id, first.lifecycle.at(kRow).stix_id);
  for (const auto& indicator : back.review.indicators) {
    if (indicator.id == kRow) {
      // The earlier decision to keep it is not revived, although the evidence is the same as in
      // the first run.
      EXPECT_EQ(indicator.decision.state, model::DecisionState::needs_review);
    }
  }
}

TEST(PreparationTest, EvaluationTimeAgainstThePreviousRun) {
  const WorkflowConfig config = testing::two_source_config();
  const WorkflowRun first = prepare(config, testing::snapshots(), nullptr, "2025-03-01T08:00:00Z");
  // Times are compared as instants: 08:59:59.999 at +01:00 is 07:59:59.999Z, one millisecond too
  // early. An equal time is accepted, and 09:00:00.000999 at +01:00 is equal once cut to
  // milliseconds. A lower-case t or a space may stand between date and time, but the offset is
  // required.
  const struct {
    const char* as_of;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"2025-03-01T07:59:59.999Z", "Refresh time cannot precede previous run"},
      {"2025-03-01T08:59:59.999+01:00", "Refresh time cannot precede previous run"},
      {"2025-03-01T08:00:00Z", nullptr},
      {"2025-03-01t09:00:00.000999+01:00", nullptr},
      {"2025-03-01 08:00:00.001Z", nullptr},
      {"2025-03-01T08:00:01",
       "Invalid RFC3339 timestamp '2025-03-01T08:00:01': premature end of input"},
  };
  for (const auto& c : cases) {
    auto next = prepare_workflow_run(config, testing::snapshots(), &first, nullptr, c.as_of,
                                     tallyport::testing::test_executor());
    if (c.error) {
      ASSERT_FALSE(next.has_value()) << c.as_of;
      EXPECT_EQ(next.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(next.has_value()) << c.as_of << ": " << next.error().to_string();
    }
  }
  // An expiry past the year 9999 quotes the time as it was given.
  auto late = prepare_workflow_run(config, testing::snapshots(), &first, nullptr,
                                   "9999-12-31T23:59:59Z", tallyport::testing::test_executor());
  // The time itself is readable and later than the previous run. It is refused because adding the
  // validity days passes the last four-digit year.
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(),
            "Invalid RFC3339 timestamp '9999-12-31T23:59:59Z': its validity of " +
                std::to_string(config.policy.ttl_days) + " days would end after the year 9999");
  // The client id is the one difference, so this shows that a run cannot be continued for another
  // client even when everything else matches.
  WorkflowConfig other = config;
  other.policy.client_id = "other";
  auto foreign = prepare_workflow_run(other, testing::snapshots(), &first, nullptr,
                                      "2025-03-02T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().to_string(), "Previous run belongs to a different workflow/client");
}

// The run's compact text with its random identifiers blanked out.
std::string without_random_ids(WorkflowRun run) {
  // The run is taken by value, so blanking the ids leaves the caller's run as it was.
  run.id.clear();
  run.review.id.clear();
  // Only the STIX ids are blanked. Dates and renewals stay in the text, so a difference in them
  // still shows.
  for (auto& [id, lifecycle] : run.lifecycle) lifecycle.stix_id = model::SharedText("");
  return model::to_compact(run);
}

// An analysis made ahead, at another time, gives the run a fresh analysis gives; one made
// under another configuration is not used, and an error made ahead comes in its place.
TEST(PreparationTest, AnalysisMadeAheadIsUsedOnlyForItsConfiguration) {
  const WorkflowConfig config = testing::two_source_config();
  const WorkflowRun first = decided_first_run();
  WorkflowConfig renamed = config;
  renamed.name = "Renamed feed";
  WorkflowConfig other_profile = config;
  other_profile.profile.warning_lists.clear();
  // A time in 2001, far from the run's as_of, so a timestamp leaking from the early analysis into
  // the run would show in the comparison.
  const base::FixedClock earlier(base::Timestamp{1000000000, 0});
  const char* as_of = "2025-03-02T08:00:00Z";
  // The configuration is held by reference, so the final check can tell by address whether a case
  // used the preparation's own one.
  const struct {
    const char* name;
    const WorkflowConfig& analysed_with;
    std::vector<model::SourceInput> snapshots;
  } cases[] = {
      {"same configuration", config, testing::snapshots()},
      {"another name", renamed, testing::snapshots()},
      {"another profile", other_profile, testing::snapshots()},
      {"an unconfigured input", config, {model::SourceInput::make("x", "", {})}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because a preparation that uses the analysis empties it.
    SnapshotAnalysis ahead = analyse_snapshots(c.analysed_with, c.snapshots, earlier,
                                               tallyport::testing::test_executor());
    // The reference result, prepared from the same snapshots and previous run but without the
    // early analysis.
    auto fresh = prepare_workflow_run(config, c.snapshots, &first, nullptr, as_of,
                                      tallyport::testing::test_executor());
    auto made = prepare_workflow_run(config, c.snapshots, &first, nullptr, as_of,
                                     tallyport::testing::test_executor(), &ahead);
    ASSERT_EQ(made.has_value(), fresh.has_value()) << c.name;
    // Reached by the unconfigured input. Both ways must fail with the same text, and there is then
    // no run to compare.
    if (!fresh) {
      EXPECT_EQ(made.error().to_string(), fresh.error().to_string()) << c.name;
      continue;
    }
    EXPECT_EQ(without_random_ids(*made), without_random_ids(*fresh)) << c.name;
    // Only the analysis of the preparation's own configuration is taken.
    EXPECT_EQ(ahead.review.has_value(), &c.analysed_with != &config) << c.name;
  }
}

TEST(PreparationTest, BaselineLifecyclesAreSeededInCanonicalForm) {
  const WorkflowConfig config = testing::two_source_config();
  const Release baseline = testing::foreign_form_baseline();
  const WorkflowRun run =
      prepare(config, testing::snapshots(), nullptr, "2025-03-01T08:00:00Z", &baseline);
  ASSERT_TRUE(run.baseline.has_value());
  EXPECT_EQ(*run.baseline, baseline);
  // Every date is rewritten in UTC with three decimals. The values themselves come from the
  // baseline and are not worked out again: a fresh lifecycle would end 30 days after the run, on
  // 31 March, while this one ends on 15 March.
  EXPECT_EQ(run.lifecycle.at(kPreparedC2),
            (Lifecycle{"indicator--6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7",
                       "2025-02-01T08:00:00.000Z",
                       "2025-02-01T08:00:00.500Z",
                       "2025-02-01T08:00:00.000Z",
                       "2025-03-15T13:00:00.000Z",
                       {}}));
  // An entry the run chain already holds is not replaced by the baseline's.
  const WorkflowRun first = prepare(config, testing::snapshots(), nullptr, "2025-03-01T08:00:00Z");
  // Both sources offer an entry for the domain here: the first run, prepared without the baseline,
  // and the baseline itself.
  const WorkflowRun next =
      prepare(config, testing::snapshots(), &first, "2025-03-02T08:00:00Z", &baseline);
  // The whole lifecycle is compared, so neither the STIX id nor a single date may come from the
  // baseline.
  EXPECT_EQ(next.lifecycle.at(kPreparedC2), first.lifecycle.at(kPreparedC2));
}

}  // namespace
}  // namespace tallyport::workflow
