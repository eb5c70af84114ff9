/*
 * Exercises the checks that stand between a decided workflow run and a published release. The gate
 * tests share a path: prepare a run from fixture sources, apply decisions, evaluate the gate, then
 * compare its counts and blockers with the released indicators, the delta or the approval result.
 * Where a baseline is needed, one is published first with every indicator kept, and the later run
 * takes both the earlier run and its release as input. One test compares threaded results with
 * those worked out in turn, and the last pins the digest of a stored run.
 */
#include "workflow/publication_gate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/file_bytes.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/records/documents.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

using model::DecisionState;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only return from a void
// function. After a failure the caller gets a default run, so the test goes on and may report more
// failures that follow from the first. The text after << is evaluated only when the check fails,
// which is when run.error() exists.
WorkflowRun prepare(const WorkflowConfig& config, std::vector<model::SourceInput> inputs,
                    const WorkflowRun* previous, const Release* baseline, const char* as_of) {
  auto run = prepare_workflow_run(config, std::move(inputs), previous, baseline, as_of,
                                  tallyport::testing::test_executor());
  EXPECT_TRUE(run.has_value()) << run.error().to_string();
  if (!run) return WorkflowRun{};
  return std::move(*run);
}

// Keeps the order of the run's indicators, which lets the mass-removal test cut the list down to
// its first few ids.
std::vector<std::string> ids(const WorkflowRun& run) {
  std::vector<std::string> out;
  for (const auto& indicator : run.review.indicators) out.push_back(indicator.id);
  return out;
}

// A published release of all four indicators of the fixture.
struct Published {
  // Both halves are needed later: a following run carries on the decisions and lifecycles of this
  // run, and takes the release as its baseline.
  WorkflowRun run;
  Release release;
};
// Goes through the real approval path instead of building a release by hand: keep every indicator
// with a reason, take the digest, then hand that digest back for approval. The order matters,
// because the digest covers the decisions and a reason changed afterwards gives another digest.
Published published(const WorkflowConfig& config) {
  Published p{prepare(config, testing::snapshots(), nullptr, nullptr, "2025-03-01T08:00:00Z"), {}};
  EXPECT_OK(apply_workflow_decisions(p.run, ids(p.run), DecisionState::keep, "confirmed",
                                     tallyport::testing::test_executor()));
  auto digest = compute_candidate_digest(p.run, tallyport::testing::test_executor());
  EXPECT_TRUE(digest.has_value());
  auto release = check_candidate_approval(p.run, *digest, tallyport::testing::test_executor());
  EXPECT_TRUE(release.has_value()) << release.error().to_string();
  if (release) p.release = *release;
  return p;
}

// Writes the codes in gate order, each followed by a space, with @ after those tied to one
// indicator. A missing reason reads as missing_reason@ and a mass removal as mass_removal, so one
// string comparison checks the codes, their order and their scope.
std::string codes(const PublicationGate& gate) {
  std::string out;
  for (const auto& b : gate.blockers) out += b.code + (b.indicator_id ? "@" : "") + " ";
  return out;
}

// The limit is crossed only when the share is above it. With four baseline indicators, one removal
// is 25% and passes a 25% limit, while two are 50% and are blocked; at 0% a single removal is
// already too many. The 100% row stops at three exclusions, since a fourth would empty the output,
// which the fixture's policy blocks on its own.
TEST(PublicationGateTest, MassRemovalAgainstABaselineOfFour) {
  const struct {
    std::uint8_t percent;
    std::size_t excluded;
    const char* blocker;  // nullptr: passes
  } cases[] = {
      {25, 1, nullptr},
      {25, 2, "2 of 4 baseline indicators would be removed, above the configured 25% limit"},
      {0, 0, nullptr},
      {0, 1, "1 of 4 baseline indicators would be removed, above the configured 0% limit"},
      {100, 3, nullptr},
  };
  for (const auto& c : cases) {
    WorkflowConfig config = testing::two_source_config();
    config.policy.max_removal_percent = c.percent;
    const Published first = published(config);
    // The same sources a day later: the earlier keep decisions carry over, so only the exclusions
    // have to be applied, and kept must come out as 4 minus their number.
    WorkflowRun run =
        prepare(config, testing::snapshots(), &first.run, &first.release, "2025-03-02T08:00:00Z");
    std::vector<std::string> all = ids(run);
    // excluded is at most 3, so resize only shortens the list; with 0 there is nothing left to
    // apply and the call is skipped.
    all.resize(c.excluded);
    if (!all.empty()) {
      ASSERT_OK(apply_workflow_decisions(run, all, DecisionState::exclude, "",
                                         tallyport::testing::test_executor()));
    }
    auto gate = evaluate_publication_policy(run, tallyport::testing::test_executor());
    ASSERT_TRUE(gate.has_value()) << gate.error().to_string();
    EXPECT_EQ(gate->removals, c.excluded);
    EXPECT_EQ(gate->kept, 4 - c.excluded);
    // The gate counts what the release and its delta would hold.
    auto candidate = released_indicators(run);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(gate->kept, candidate->size());
    EXPECT_EQ(gate->removals, compute_release_delta(run, *candidate).removed.size());
    if (c.blocker) {
      // The size is asserted first since the lines below index blockers[0]; it also shows that no
      // other blocker came along with the mass removal.
      ASSERT_EQ(gate->blockers.size(), 1u);
      EXPECT_EQ(gate->blockers[0].code, "mass_removal");
      EXPECT_EQ(gate->blockers[0].message, c.blocker);
      // A mass removal concerns the release as a whole, so it names no indicator.
      EXPECT_FALSE(gate->blockers[0].indicator_id.has_value());
    } else {
      EXPECT_TRUE(gate->passed) << codes(*gate);
    }
  }
}

// The gate worked out on the executor's threads equals the gate worked out in turn on a run
// large enough to be split: kept, excluded, pending, expired, stale and unexplained decisions
// throughout, against a baseline; its counts given alone fail with the first error in turn.
TEST(PublicationGateTest, SplitGateEqualsTheGateInTurn) {
  const WorkflowConfig config = testing::two_source_config();
  const Published first = published(config);
  WorkflowRun run = prepare(config, testing::address_snapshots(3000), &first.run, &first.release,
                            "2025-03-02T08:00:00Z");
  std::vector<std::string> kept;
  std::vector<std::string> excluded;
  // Indexes fall into thirds by i % 3: 0 is kept, 1 is excluded and 2 is left undecided, which
  // gives the 1000 pending expected below. The interleaving spreads the three states over the
  // whole run.
  for (std::size_t i = 0; i < run.review.indicators.size(); ++i) {
    if (i % 3 == 0) kept.push_back(run.review.indicators[i].id);
    if (i % 3 == 1) excluded.push_back(run.review.indicators[i].id);
  }
  ASSERT_OK(apply_workflow_decisions(run, kept, DecisionState::keep, "confirmed",
                                     tallyport::testing::test_executor()));
  ASSERT_OK(apply_workflow_decisions(run, excluded, DecisionState::exclude, "",
                                     tallyport::testing::test_executor()));
  std::size_t ended = 0;
  // Multiples of nine are multiples of three, so the ended lifecycles all belong to kept
  // indicators and can be subtracted from kept below. For 3000 indicators that is 334 of them (0,
  // 9, up to 2997), leaving 1000 - 334 = 666 kept.
  for (std::size_t i = 0; i < run.review.indicators.size(); i += 9) {
    Lifecycle& lifecycle = run.lifecycle.at(run.review.indicators[i].id);
    lifecycle.created_at = lifecycle.modified_at = lifecycle.valid_from = first.run.as_of;
    // The validity window ends exactly at the run's own time, which must already count as expired.
    // The start times move back to the first run so that the window still runs forward, from 1
    // March to 2 March.
    lifecycle.valid_until = run.as_of;
    ++ended;
  }
  // Indexes 300 and 2400 are multiples of three but not of nine, so both edits hit kept indicators
  // whose lifecycles have not ended. They raise blockers, yet the two still count as kept.
  run.review.indicators[300].decision.context_fingerprint = std::string(64, '0');
  run.review.indicators[2400].decision.reason.clear();

  base::Executor none(0);
  const auto in_turn = evaluate_publication_policy(run, none);
  const auto split = evaluate_publication_policy(run, tallyport::testing::test_executor());
  ASSERT_TRUE(in_turn.has_value()) << in_turn.error().to_string();
  ASSERT_TRUE(split.has_value()) << split.error().to_string();
  EXPECT_EQ(*split, *in_turn);
  EXPECT_EQ(in_turn->expired, ended);
  EXPECT_EQ(in_turn->kept, kept.size() - ended);
  EXPECT_EQ(in_turn->pending, 1000u);
  for (const char* code :
       {"pending_review@", "stale_decision@", "missing_reason@", "mass_removal"}) {
    EXPECT_NE(codes(*in_turn).find(code), std::string::npos) << code;
  }

  WorkflowRun broken = run;
  // Two defects lie far apart: a missing lifecycle at index 2000 and, earlier in the run, a start
  // time at 999 that is no timestamp. The threaded call has to report the same error as the call
  // in turn, whichever part of the work ends first.
  broken.lifecycle.erase(broken.review.indicators[2000].id);
  broken.lifecycle.at(broken.review.indicators[999].id).valid_from = "soon";
  const std::string error = tallyport::testing::ErrorText(count_candidate(broken));
  EXPECT_NE(error, "");
  EXPECT_EQ(
      tallyport::testing::ErrorText(count_candidate(broken, tallyport::testing::test_executor())),
      error);
  const auto counts = count_candidate(run, tallyport::testing::test_executor());
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->kept, in_turn->kept);
  EXPECT_EQ(counts->removals, in_turn->removals);

  // So are the released indicators, a first release's delta and the release's digest.
  EXPECT_EQ(tallyport::testing::ErrorText(
                released_indicators(broken, tallyport::testing::test_executor())),
            tallyport::testing::ErrorText(released_indicators(broken)));
  auto split_candidate = released_indicators(run, tallyport::testing::test_executor());
  auto candidate = released_indicators(run);
  ASSERT_TRUE(split_candidate.has_value() && candidate.has_value());
  EXPECT_EQ(*split_candidate, *candidate);
  EXPECT_EQ(split_candidate->size(), in_turn->kept);
  // With the baseline taken away there is nothing to update or remove, so the additions must equal
  // the whole candidate.
  WorkflowRun unbased = run;
  unbased.baseline.reset();
  Release release;
  release.delta = compute_release_delta(unbased, *candidate);
  EXPECT_EQ(release.delta.added, *candidate);
  // The additions share the candidate's texts, and the candidate's indicators share their times.
  EXPECT_EQ(release.delta.added.back().stix_id.data(), candidate->back().stix_id.data());
  for (const auto* list : {&*candidate, &*split_candidate}) {
    // times counts different texts and only feeds the failure message; buffers counts different
    // addresses and so shows whether equal times share storage. With 666 entries the bound is 666
    // / 4 = 166, so at most 165 buffers are allowed.
    std::set<std::string_view> times;
    std::set<const char*> buffers;
    for (const auto& entry : *list) {
      times.insert(entry.valid_until);
      buffers.insert(entry.valid_until.data());
    }
    EXPECT_LT(buffers.size(), list->size() / 4) << times.size() << " different times";
  }
  release.indicators = *candidate;
  const std::string digest = release_digest(release);
  EXPECT_EQ(release_digest(release, tallyport::testing::test_executor()), digest);
  // Storing the digest in the release and hashing again must change nothing: the field is left out
  // of its own input, so a stored release can be checked against the value it carries.
  release.digest = digest;
  EXPECT_EQ(release_digest(release), digest);
  EXPECT_EQ(release_digest(release, tallyport::testing::test_executor()), digest);
}

TEST(PublicationGateTest, EveryBlockerKindInOrder) {
  const WorkflowConfig config = testing::two_source_config();
  const Published first = published(config);
  // A month later every carried lifecycle has expired, and a bad row raises an import issue.
  WorkflowRun run =
      prepare(config, testing::snapshots(testing::kNotes, testing::kFeed + "not-an-ip,ipv4\n"),
              &first.run, &first.release, "2025-04-01T08:00:00Z");
  // The malformed feed row adds an issue but no indicator, so the four fixture indicators remain
  // beside one diagnostic.
  ASSERT_EQ(run.review.indicators.size(), 4u);
  ASSERT_EQ(run.review.issues.size(), 1u);
  ASSERT_OK(apply_workflow_decisions(run, {run.review.indicators[0].id},
                                     DecisionState::needs_review, "",
                                     tallyport::testing::test_executor()));
  // One carried keep decision gets two defects: a fingerprint that no longer matches and a reason
  // of whitespace only, which counts as missing. Both blockers are raised for this one indicator,
  // even though its lifecycle has expired.
  model::ReviewDecision& stale = run.review.indicators[1].decision;
  stale.context_fingerprint = "edited";
  stale.reason = " \n ";
  auto gate = evaluate_publication_policy(run, tallyport::testing::test_executor());
  ASSERT_TRUE(gate.has_value()) << gate.error().to_string();
  // The blockers tied to an indicator come first, in indicator order, followed by those about the
  // run as a whole.
  EXPECT_EQ(codes(*gate),
            "pending_review@ stale_decision@ missing_reason@ import_issues empty_release "
            "mass_removal ");
  EXPECT_EQ(gate->blockers[0].indicator_id, run.review.indicators[0].id);
  EXPECT_EQ(gate->blockers[0].message, "An explicit review decision is required");
  EXPECT_EQ(gate->blockers[1].message,
            "Decision no longer matches its evidence and analysis policy");
  EXPECT_EQ(gate->blockers[2].message, "Keeping this indicator requires an explanation");
  EXPECT_EQ(gate->blockers[3].message,
            "1 input records/candidates have diagnostics; correct the source before publication");
  EXPECT_EQ(gate->blockers[4].message,
            "Active output is empty; allow_empty must be explicitly enabled to publish it");
  EXPECT_EQ(gate->blockers[5].message,
            "4 of 4 baseline indicators would be removed, above the configured 25% limit");
  // Pending goes ahead of expiry: the first indicator's lifecycle has run out too, yet it is not
  // among the 3 expired. Both groups are missing from the output, so 1 + 3 gives the 4 baseline
  // removals.
  EXPECT_EQ(gate->pending, 1u);
  EXPECT_EQ(gate->kept, 0u);
  EXPECT_EQ(gate->expired, 3u);
  EXPECT_EQ(gate->removals, 4u);

  auto digest = compute_candidate_digest(run, tallyport::testing::test_executor());
  ASSERT_TRUE(digest.has_value());
  // A matching digest alone does not get a release approved. Approval applies the gate as well,
  // and its error joins the blockers as code and message, separated by semicolons, in the order
  // checked above.
  auto release = check_candidate_approval(run, *digest, tallyport::testing::test_executor());
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().to_string(),
            "Release blocked: pending_review: An explicit review decision is required; "
            "stale_decision: Decision no longer matches its evidence and analysis policy; "
            "missing_reason: Keeping this indicator requires an explanation; import_issues: 1 "
            "input records/candidates have diagnostics; correct the source before publication; "
            "empty_release: Active output is empty; allow_empty must be explicitly enabled to "
            "publish it; mass_removal: 4 of 4 baseline indicators would be removed, above the "
            "configured 25% limit");
}

TEST(PublicationGateTest, EmptyReleaseNeedsAllowEmpty) {
  for (bool allow : {false, true}) {
    WorkflowConfig config = testing::two_source_config();
    config.policy.allow_empty = allow;
    WorkflowRun run =
        prepare(config, testing::snapshots(), nullptr, nullptr, "2025-03-01T08:00:00Z");
    ASSERT_OK(apply_workflow_decisions(run, ids(run), DecisionState::exclude, "",
                                       tallyport::testing::test_executor()));
    auto gate = evaluate_publication_policy(run, tallyport::testing::test_executor());
    ASSERT_TRUE(gate.has_value()) << gate.error().to_string();
    EXPECT_EQ(gate->passed, allow);
    EXPECT_EQ(codes(*gate), allow ? "" : "empty_release ");
    // Excluded indicators fall under none of these counts, and without a baseline nothing can be
    // removed. Counts cannot be negative, so a sum of zero means that each one is zero.
    EXPECT_EQ(gate->pending + gate->kept + gate->expired + gate->removals, 0u);
    auto digest = compute_candidate_digest(run, tallyport::testing::test_executor());
    ASSERT_TRUE(digest.has_value());
    auto release = check_candidate_approval(run, *digest, tallyport::testing::test_executor());
    if (allow) {
      ASSERT_TRUE(release.has_value()) << release.error().to_string();
      EXPECT_TRUE(release->indicators.empty());
    } else {
      ASSERT_FALSE(release.has_value());
      EXPECT_EQ(release.error().to_string(),
                "Release blocked: empty_release: Active output is empty; allow_empty must be "
                "explicitly enabled to publish it");
    }
  }
  // Pending indicators without require_all_reviewed are counted but do not block.
  WorkflowConfig config = testing::two_source_config();
  config.profile.require_all_reviewed = false;
  // Needed as well, because the four undecided indicators stay out of the output and empty_release
  // would otherwise block the run.
  config.policy.allow_empty = true;
  WorkflowRun run = prepare(config, testing::snapshots(), nullptr, nullptr, "2025-03-01T08:00:00Z");
  auto gate = evaluate_publication_policy(run, tallyport::testing::test_executor());
  ASSERT_TRUE(gate.has_value());
  EXPECT_TRUE(gate->passed);
  EXPECT_EQ(gate->pending, 4u);
}

// A kept two-row CSV run; the digest is taken by digests.py from the file alone.
TEST(CandidateDigestIntegrationTest, DigestOfACommittedRun) {
  const std::string text = tallyport::testing::read_file(
      std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/workflow/candidate-run.json");
  auto run = parse_workflow_run(text);
  ASSERT_TRUE(run.has_value()) << run.error().to_string();
  auto digest = compute_candidate_digest(*run, tallyport::testing::test_executor());
  ASSERT_TRUE(digest.has_value()) << digest.error().to_string();
  // The expected value was not produced by this program, so a change in how a run is serialized
  // for hashing shows up here even if the program still agrees with itself.
  EXPECT_EQ(*digest, "d42924939166606bfda6fe5b62b9cb30593d4c41a55759c5861f6b260ca9ec3f");
  EXPECT_EQ(compute_candidate_digest(*run, tallyport::testing::test_executor()).value(), *digest);
  ASSERT_FALSE(run->review.indicators.empty());
  // One more character in a reason must give another digest, so that an approval given for the
  // earlier digest does not fit a run whose decisions were edited.
  run->review.indicators[0].decision.reason += "!";
  EXPECT_NE(compute_candidate_digest(*run, tallyport::testing::test_executor()).value(), *digest);
}

}  // namespace
}  // namespace tallyport::workflow
