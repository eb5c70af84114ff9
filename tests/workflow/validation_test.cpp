/*
 * Exercises the checks on a workflow's configuration, lifecycles, inputs and saved runs, mostly
 * through tables that edit a sound value and compare the resulting text. Configurations and
 * lifecycles are checked on their own, inputs are matched to sources, and prepared runs are then
 * checked for internal consistency and against a fresh analysis of their sources. Larger runs
 * compare work split over an executor with the same work done in turn, including which error is
 * reported first. Each case edits its own copy, so one case's fault does not reach the next.
 */
#include "workflow/validation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/publication_gate.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

// Turns success into a text of its own, so one expected string per row can cover both accepted and
// refused cases.
std::string outcome(const base::Status& status) {
  return status ? std::string("<ok>") : status.error().to_string();
}

// Counterpart of `outcome` for operations that return a value on success; it hands the result to
// the shared test helper.
template <typename R>
std::string ErrorTextOf(const R& result) {
  return tallyport::testing::ErrorText(result);
}

// Rows with one fault pin a message and a limit; rows with two pin which check comes first. Limits
// are tried on both sides where that matters, such as IDs of 128 and 129 characters or names of
// 256 and 257 bytes.
TEST(ValidationTest, ConfigurationChecksInOrder) {
  const std::string ids = " must be from 1 to 128 ASCII letters, digits, '-', '_' or '.'.";
  using Edit = std::function<void(WorkflowConfig&)>;
  const struct {
    Edit edit;
    std::string expected;
  } cases[] = {
      {[](WorkflowConfig&) {}, "<ok>"},
      {[](WorkflowConfig& c) {
         // Both the schema and the ID are wrong here, and the schema has to be reported, since the
         // other rules are meaningful only for a known schema.
         c.schema_version = 2;
         c.id = "";
       },
       "Unsupported workflow schema"},
      {[](WorkflowConfig& c) { c.id = std::string(129, 'a'); }, "Workflow ID" + ids},
      // Path segments of the feed's address.
      {[](WorkflowConfig& c) { c.id = "."; }, "Workflow ID" + ids},
      {[](WorkflowConfig& c) { c.id = ".."; }, "Workflow ID" + ids},
      {[](WorkflowConfig& c) { c.id = "..."; }, "<ok>"},
      {[](WorkflowConfig& c) {
         // An ID of exactly 128 characters is accepted, so the error moves on to the client ID.
         c.id = std::string(128, 'a');
         c.policy.client_id = "a b";
       },
       "Client ID" + ids},
      {[](WorkflowConfig& c) { c.name = std::string(257, 'n'); },
       "Workflow name must be from 1 to 256 bytes."},
      {[](WorkflowConfig& c) { c.name = " \u00a0\t"; },
       "Workflow name must be from 1 to 256 bytes."},
      {[](WorkflowConfig& c) { c.name = std::string(256, 'n'); }, "<ok>"},
      {[](WorkflowConfig& c) { c.profile.allowed_types.clear(); },
       "Choose at least one indicator type"},
      {[](WorkflowConfig& c) { c.policy.ttl_days = 0; }, "TTL must be from 1 to 3,650 days."},
      {[](WorkflowConfig& c) { c.policy.ttl_days = 3651; }, "TTL must be from 1 to 3,650 days."},
      {[](WorkflowConfig& c) {
         // Both upper limits are inclusive, so the two largest values are accepted together.
         c.policy.ttl_days = 3650;
         c.policy.max_removal_percent = 100;
       },
       "<ok>"},
      {[](WorkflowConfig& c) { c.policy.max_removal_percent = 101; },
       "Maximum removal percent must be from 0 to 100."},
      {[](WorkflowConfig& c) { c.sources.clear(); },
       "The number of complete-snapshot sources must be from 1 to 200."},
      {[](WorkflowConfig& c) {
         // The 199 added entries all share the ID `x`, yet the count is what is reported: the size
         // check comes before the search for duplicates.
         c.sources.resize(201, {"x", model::InputFormat::text, true, std::nullopt});
       },
       "The number of complete-snapshot sources must be from 1 to 200."},
      {[](WorkflowConfig& c) {
         // Keeps `notes` and adds s1 to s199, giving 200 distinct sources, the largest count
         // accepted.
         c.sources.resize(1);
         for (int i = 1; i < 200; ++i) {
           c.sources.push_back(
               {"s" + std::to_string(i), model::InputFormat::text, true, std::nullopt});
         }
       },
       "<ok>"},
      {[](WorkflowConfig& c) { c.sources[1].id = "a b"; }, "Source ID" + ids},
      {[](WorkflowConfig& c) { c.sources[1].id = "notes"; }, "Duplicate source ID 'notes'"},
      {[](WorkflowConfig& c) { c.sources[0].complete_snapshot = false; },
       "Source 'notes' must be a complete snapshot; partial updates are unsupported"},
      {[](WorkflowConfig& c) { c.sources[1].mapping.reset(); },
       "Structured source 'feed' requires explicit field mappings"},
      {[](WorkflowConfig& c) { c.sources[1].mapping->fixed_kind = model::IndicatorKind::md5; },
       "Choose exactly one type_field or fixed_kind"},
      {[](WorkflowConfig& c) {
         // The reverse of the structured source without a mapping: plain text has no fields, so a
         // mapping on it is refused rather than ignored.
         c.sources[0].mapping = model::FieldMapping{"v", "t", std::nullopt};
       },
       "Text source 'notes' cannot have field mappings"},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each row; its sources are `notes` (text) at 0 and `feed`
    // (structured, with a mapping) at 1, which the edits rely on by index.
    WorkflowConfig config = testing::two_source_config();
    c.edit(config);
    EXPECT_EQ(outcome(validate_workflow_config(config)), c.expected);
  }
}

TEST(ValidationTest, LifecycleAndStixIdForms) {
  // A version 4 UUID: the third group starts with 4. The row refused for its version differs from
  // it only in that digit.
  const std::string uuid = "6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7";
  // Rows with empty times show the order of the checks. A bad STIX ID is reported although all
  // four times are unreadable, and a modification before creation is reported although the
  // validity times are. The first row has equal creation and modification instants under different
  // offsets, and a validity of one millisecond, which is enough.
  const struct {
    std::string stix_id;
    const char* created;
    const char* modified;
    const char* from;
    const char* until;
    std::string expected;
  } cases[] = {
      {"indicator--" + uuid, "2025-01-01T00:00:00Z", "2025-01-01T01:00:00+01:00",
       "2025-01-01T00:00:00Z", "2025-01-01T00:00:00.001Z", "<ok>"},
      {"indicator--6F1C2A3B4D5E4F608A7192B3C4D5E6F7", "2025-01-01T00:00:00Z",
       "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "<ok>"},
      {"indicator--{" + uuid + "}", "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "<ok>"},
      {"indicator--urn:uuid:" + uuid, "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "<ok>"},
      {"indicator-" + uuid, "", "", "", "", "Invalid STIX indicator ID"},
      {"indicator--", "", "", "", "",
       "Invalid STIX UUID: invalid length: expected 32 or 36 characters, found 0"},
      {"indicator--6f1c2a3b-4d5e-1f60-8a71-92b3c4d5e6f7", "", "", "", "",
       "Workflow STIX IDs must be persisted UUIDv4 identifiers"},
      {"indicator--" + uuid, "2025-01-02T00:00:00Z", "2025-01-01T00:00:00Z", "", "",
       "Modified time precedes creation"},
      {"indicator--" + uuid, "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z",
       "2025-01-02T00:00:00Z", "Validity end must follow start"},
      {"indicator--" + uuid, "2025-01-01", "", "", "",
       "Invalid RFC3339 timestamp '2025-01-01': input is not enough for unique date and time"},
  };
  for (const auto& c : cases) {
    Lifecycle lifecycle{c.stix_id, c.created, c.modified, c.from, c.until, {}};
    EXPECT_EQ(outcome(validate_lifecycle(lifecycle)), c.expected) << c.stix_id;
  }
  // The renewal reason may hold exactly 8,000 bytes; one byte more is refused below, with the rest
  // of the lifecycle unchanged.
  Lifecycle renewed{"indicator--" + uuid,
                    "2025-01-01T00:00:00Z",
                    "2025-01-01T00:00:00Z",
                    "2025-01-01T00:00:00Z",
                    "2025-01-02T00:00:00Z",
                    {{"2025-01-01T00:00:00Z", std::string(8000, 'r'), "2025-01-01T12:00:00Z"}}};
  EXPECT_EQ(outcome(validate_lifecycle(renewed)), "<ok>");
  renewed.renewals[0].reason = std::string(8001, 'r');
  EXPECT_EQ(outcome(validate_lifecycle(renewed)),
            "Renewal reason is required and must not exceed 8,000 bytes");
}

TEST(ValidationTest, InputsAreMatchedToConfiguredSources) {
  // The configuration lists `notes` before `feed`, but the match returns `feed` first, so callers
  // must not assume that configured order survives. Only `feed` has a field mapping, hence the
  // single entry in `mappings`.
  const auto sources = testing::two_source_config().sources;
  auto matched = match_inputs_to_sources(sources, testing::snapshots());
  ASSERT_TRUE(matched.has_value()) << matched.error().to_string();
  ASSERT_EQ(matched->sources.size(), 2u);
  EXPECT_EQ(matched->sources[0].id, "feed");
  EXPECT_EQ(matched->sources[0].name, "feed");
  EXPECT_EQ(matched->sources[1].id, "notes");
  EXPECT_EQ(matched->mappings.size(), 1u);

  using Edit = std::function<void(std::vector<model::SourceInput>&)>;
  // With a wrong number of inputs the refusal lists every mismatch at once. With the right number,
  // the later checks report a specific fault instead, such as a repeated name, a missing source or
  // a wrong format.
  const struct {
    Edit edit;
    const char* expected;
  } cases[] = {
      // The count refusal names what is missing, repeated or unknown.
      {[](auto& in) { in.pop_back(); },
       "Supply every configured source exactly once, including empty complete snapshots: no "
       "snapshot for 'feed'"},
      {[](auto& in) { in.push_back(in[0]); },
       "Supply every configured source exactly once, including empty complete snapshots: more "
       "than one snapshot for 'notes'"},
      {[](auto& in) {
         // Three inputs for two sources: `feed` is replaced by `other` and `notes` is repeated, so
         // the message has to carry all three kinds of mismatch, in a fixed order.
         in[1] = model::SourceInput::make("other", "", model::InputFormat::csv);
         in.push_back(in[0]);
       },
       "Supply every configured source exactly once, including empty complete snapshots: no "
       "snapshot for 'feed'; more than one snapshot for 'notes'; no configured source is named "
       "'other'"},
      {[](auto& in) { in[1].content = in[1].content.str() + "x"; },
       "Source 'feed' content hash mismatch"},
      {[](auto& in) { in[1] = model::SourceInput::make("notes", "", model::InputFormat::text); },
       "Duplicate input source name"},
      {[](auto& in) { in[1] = model::SourceInput::make("other", "", model::InputFormat::csv); },
       "Missing complete snapshot 'feed'"},
      {[](auto& in) { in[1] = model::SourceInput::make("feed", "", model::InputFormat::json); },
       "Source 'feed' format does not match workflow"},
  };
  for (const auto& c : cases) {
    auto inputs = testing::snapshots();
    c.edit(inputs);
    // The inputs are given away to the call, which is why each row builds its own snapshots.
    auto result = match_inputs_to_sources(sources, std::move(inputs));
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(result.error().to_string(), c.expected);
  }
}

TEST(ValidationTest, SavedRunChecks) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  using Edit = std::function<void(WorkflowRun&)>;
  // The rows fall into two groups. Some break the run's own consistency, such as source order,
  // identities, times and lifecycles. The others leave it consistent but make its evidence differ
  // from what the sources yield, which takes a fresh analysis to notice. The time
  // 08:59:59.999+01:00 is 07:59:59.999Z, one millisecond before the run was prepared, so its
  // decisions now lie in the future.
  const struct {
    Edit edit;
    std::string expected;
  } cases[] = {
      {[](WorkflowRun&) {}, "<ok>"},
      {[](WorkflowRun& r) { std::swap(r.review.sources[0], r.review.sources[1]); },
       "Workflow source identity/order mismatch"},
      {[](WorkflowRun& r) { r.review.id = "other"; }, "Run/review identity mismatch"},
      {[](WorkflowRun& r) { r.as_of = "2025-03-01T08:59:59.999+01:00"; },
       "Decision time is later than workflow evaluation time"},
      {[](WorkflowRun& r) { r.lifecycle.erase(r.review.indicators[0].id); },
       "Indicator has no lifecycle"},
      {[](WorkflowRun& r) { r.review.indicators.push_back(r.review.indicators[0]); },
       "Saved indicator identity is duplicated or does not match its value"},
      {[](WorkflowRun& r) {
         // The first indicator has no lifecycle and is also repeated at the end. The missing
         // lifecycle is reported because it is met at the first place, before the repeat is
         // reached.
         r.lifecycle.erase(r.review.indicators[0].id);
         r.review.indicators.push_back(r.review.indicators[0]);
       },
       "Indicator has no lifecycle"},
      {[](WorkflowRun& r) {
         auto& stix_id = r.lifecycle.at(r.review.indicators[0].id).stix_id;
         // The prefix `indicator--` is 11 characters long, so `substr(11)` leaves the bare UUID.
         // Braces around it are another accepted spelling of the same ID.
         stix_id = "indicator--{" + std::string(stix_id.substr(11)) + "}";
       },
       "<ok>"},
      {[](WorkflowRun& r) {
         auto& stix_id = r.lifecycle.at(r.review.indicators[0].id).stix_id;
         std::string changed = stix_id.str();
         // Index 25 is the version digit: 11 characters of prefix plus 14 into the UUID, past the
         // first two groups and their hyphens.
         changed[25] = '1';
         stix_id = changed;
       },
       "Workflow STIX IDs must be persisted UUIDv4 identifiers"},
      {[](WorkflowRun& r) {
         auto& context = r.review.indicators[0].observations[0].context;
         context = context.str() + "x";
       },
       testing::read_otherwise(
           "The evidence of the run's IPv4 address 192.0.2.44 in its source notes differs from "
           "what this engine extracts")},
      {[](WorkflowRun& r) { r.review.indicators[0].observations[0].location += "x"; },
       testing::read_otherwise(
           "The evidence of the run's IPv4 address 192.0.2.44 in its source notes differs from "
           "what this engine extracts")},
      {[](WorkflowRun& r) {
         // A repeated observation adds no new fact, yet it counts as a difference: evidence is
         // compared with its multiplicity, not as a set.
         auto& observations = r.review.indicators.back().observations;
         observations.push_back(observations.front());
       },
       testing::read_otherwise(
           "The evidence of the run's MD5 hash 44d88612fea8a8f36de82e1278abb02f in its source "
           "notes differs from what this engine extracts")},
      {[](WorkflowRun& r) {
         // Works whether or not the indicator already has findings: it repeats the first one or,
         // when there is none, adds an invented note. Either way the list no longer matches the
         // analysis.
         auto& findings = r.review.indicators.back().findings;
         findings.push_back(findings.empty() ? model::Finding{"note", model::Severity::info,
                                                              "A note", std::nullopt}
                                             : findings.front());
       },
       testing::read_otherwise(
           "The evidence of the run's MD5 hash 44d88612fea8a8f36de82e1278abb02f in its source "
           "notes differs from what this engine extracts")},
      {[](WorkflowRun& r) {
         // Clears the list reference from every finding that has one, leaving the findings
         // themselves in place, so the difference lies in that one field.
         for (auto& indicator : r.review.indicators) {
           for (auto& finding : indicator.findings) {
             if (finding.list) finding.list = std::nullopt;
           }
         }
       },
       testing::read_otherwise(
           "The evidence of the run's domain c2.badcorp.net in its source feed differs from what "
           "this engine extracts")},
      {[](WorkflowRun& r) {
         // The sources still yield the same indicators, but import issues are part of what a run
         // claims about them, so an extra one is refused too.
         r.review.issues.push_back({"feed", "row 9", "x", "A diagnostic the sources never gave"});
       },
       testing::read_otherwise(
           "The run's import issues of its source feed differ from what this engine reports")},
      {[](WorkflowRun& r) { r.review.indicators[0].decision.state = model::DecisionState::keep; },
       "<ok>"},
      {[](WorkflowRun& r) { r.review.engine_version = "0.5.3"; },
       "Workflow uses a different analysis version; prepare again to reanalyze and review its "
       "indicators"},
  };
  for (const auto& c : cases) {
    WorkflowRun run = *prepared;
    // A deep enough copy matters here: an edit that leaked into `prepared` would change every row
    // after it.
    c.edit(run);
    EXPECT_EQ(outcome(check_run_analysis(run, tallyport::testing::test_executor())), c.expected);
  }
  // The version is a matter for the comparison with a fresh analysis alone. The consistency check
  // accepts the same run, so a run from another version can still be found sound without being
  // reproducible here.
  WorkflowRun other_version = *prepared;
  other_version.review.engine_version = "0.5.3";
  EXPECT_EQ(outcome(validate_workflow_run(other_version)), "<ok>");
}

// A fresh analysis of a run larger than one batch of its comparison: an indicator's evidence
// changed anywhere, the last one's too, is found; one that lost its last indicator is refused.
// A review of a sound run passes without the whole check only where the whole check passes too;
// where the review could have broken it, only the whole check tells (and names the error).
TEST(ValidationTest, AReviewOfASoundRunPassesWhereTheWholeCheckDoes) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  using Edit = std::function<void(WorkflowRun&)>;
  // Place 1 is the indicator named in the `ReviewChange` below; an edit to another decision would
  // not be covered by that change.
  const auto decision = [](WorkflowRun& r) -> model::ReviewDecision& {
    return r.review.indicators[1].decision;
  };
  // `passes` is the verdict of the short check and `whole` the text of the full one. A null
  // `whole` leaves the full check's text untested, as for the unreadable time.
  const struct {
    Edit edit;
    bool passes;
    const char* whole;
  } cases[] = {
      {[](WorkflowRun&) {}, true, "<ok>"},
      {[&](WorkflowRun& r) {
         // The evaluation time moves forward first and the decision takes the same value. Equal
         // times are allowed; a decision one millisecond later, as in a row below, is not.
         r.as_of = "2025-03-02T09:00:00.000Z";
         decision(r).state = model::DecisionState::keep;
         decision(r).updated_at = r.as_of;
       },
       true, "<ok>"},
      {[](WorkflowRun& r) { r.as_of = "2025-03-01T07:59:59.999Z"; }, false,
       "Decision time is later than workflow evaluation time"},
      {[](WorkflowRun& r) { r.as_of = "not a time"; }, false, nullptr},
      {[&](WorkflowRun& r) { decision(r).reason = std::string(8001, 'x'); }, false,
       "Decision reason exceeds 8,000 bytes"},
      {[&](WorkflowRun& r) { decision(r).updated_at = "2025-03-01T08:00:00.001Z"; }, false,
       "Decision time is later than workflow evaluation time"},
      {[&](WorkflowRun& r) {
         // One second after the evaluation time of 08:00:00. The fault is in the lifecycle, not
         // the decision, so the short check has to look at the changed indicator's lifecycle as
         // well.
         r.lifecycle.at(r.review.indicators[1].id).modified_at = "2025-03-01T08:00:01Z";
       },
       false, "Workflow evaluation time precedes its lifecycle history"},
  };
  for (const auto& c : cases) {
    WorkflowRun run = *prepared;
    c.edit(run);
    // Holds the evaluation time before the edit and the places of the reviewed indicators, here
    // just 1. The short check judges the edited run against these.
    const ReviewChange change{prepared->as_of, {1}};
    // On a failure the full check's text is printed, to show which rule the two checks disagree
    // on.
    EXPECT_EQ(passes_after_review(run, change), c.passes) << outcome(validate_workflow_run(run));
    if (c.whole != nullptr) {
      EXPECT_EQ(outcome(validate_workflow_run(run, tallyport::testing::test_executor())), c.whole);
    }
  }
}

TEST(ValidationTest, SavedRunChecksOverManyIndicators) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::address_snapshots(9000), nullptr,
                           nullptr, "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // The places edited below reach up to 8,999, so the count has to be certain first.
  ASSERT_EQ(prepared->review.indicators.size(), 9000u);
  EXPECT_EQ(outcome(check_run_analysis(*prepared, tallyport::testing::test_executor())), "<ok>");
  // The evidence digest written in blocks on the workers is the one written in turn.
  base::Executor& executor = tallyport::testing::test_executor();
  const std::string evidence = analysis_evidence_digest(*prepared);
  EXPECT_EQ(analysis_evidence_digest(*prepared, &executor), evidence);
  // Places at the start, on both sides of 4,096, just before 8,192 and at the very end, where an
  // off-by-one in splitting the work would skip or repeat an indicator.
  for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096},
                               std::size_t{8191}, std::size_t{8999}}) {
    WorkflowRun run = *prepared;
    auto& context = run.review.indicators[at].observations[0].context;
    context = context.str() + "x";
    EXPECT_EQ(outcome(check_run_analysis(run, tallyport::testing::test_executor())),
              testing::read_otherwise(fmt::format(
                  "The evidence of the run's IPv4 address {} in its source feed differs from "
                  "what this engine extracts",
                  run.review.indicators[at].value)))
        << at;
    // The altered evidence must change the digest, and the split and serial digests must still
    // agree on the altered run, not just on the sound one.
    const std::string moved = analysis_evidence_digest(run, &executor);
    EXPECT_NE(moved, evidence) << at;
    EXPECT_EQ(moved, analysis_evidence_digest(run)) << at;
  }
  // The lifecycle goes together with its indicator, so the run stays consistent in itself and only
  // the fresh analysis can tell that one is absent. The expected text takes the value from
  // `prepared`, as the shortened run no longer has it.
  WorkflowRun shorter = *prepared;
  shorter.lifecycle.erase(shorter.review.indicators.back().id);
  shorter.review.indicators.pop_back();
  EXPECT_EQ(outcome(check_run_analysis(shorter, tallyport::testing::test_executor())),
            testing::read_otherwise(fmt::format(
                "This engine extracts the IPv4 address {} from the source feed, which the run "
                "does not hold",
                prepared->review.indicators.back().value)));
}

// The digest a remembered comparison is found under moves with everything the comparison reads
// and with nothing else.
TEST(ValidationTest, EvidenceDigestCoversWhatTheComparisonReads) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  const std::string base = analysis_evidence_digest(*prepared);
  using Edit = std::function<void(WorkflowRun&)>;
  // Reviewer decisions, evaluation time, validity and TTL leave the digest alone, so a review does
  // not force a new analysis. Evidence, findings, issues, source names, the workflow's name and
  // its profile do move it. Clearing the findings can move it only if the first indicator has
  // some, so the fixture must keep supplying at least one.
  const struct {
    Edit edit;
    bool moves;
  } cases[] = {
      {[](WorkflowRun& r) { r.review.indicators[0].decision.state = model::DecisionState::keep; },
       false},
      {[](WorkflowRun& r) { r.review.indicators[0].decision.reason = "why"; }, false},
      {[](WorkflowRun& r) { r.as_of = "2025-03-02T08:00:00.000Z"; }, false},
      {[](WorkflowRun& r) { r.lifecycle.begin()->second.valid_until = "2030-01-01T00:00:00Z"; },
       false},
      {[](WorkflowRun& r) { r.workflow.policy.ttl_days = 3; }, false},
      {[](WorkflowRun& r) { r.review.indicators[0].observations[0].location += " "; }, true},
      {[](WorkflowRun& r) { r.review.indicators[0].findings.clear(); }, true},
      {[](WorkflowRun& r) {
         r.review.issues.push_back({"notes", "1", "x", "m"});
       },
       true},
      {[](WorkflowRun& r) { r.workflow.name += "!"; }, true},
      {[](WorkflowRun& r) { r.workflow.profile.require_all_reviewed = false; }, true},
      {[](WorkflowRun& r) { r.review.sources[0].name = "other"; }, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WorkflowRun run = *prepared;
    cases[i].edit(run);
    // The edited digest is compared with the base as a yes or no, so an edit that wrongly moves it
    // fails just like one that wrongly does not. The row number identifies the case, as the edits
    // have no names.
    EXPECT_EQ(analysis_evidence_digest(run) != base, cases[i].moves) << i;
  }
}

// The operations take their proofs from the checks they are given, not from a fresh analysis.
// The checks split over the executor's threads give what the checks in turn give, on a run
// large enough to be split, for faults alone and together, wherever they fall.
TEST(ValidationTest, SplitChecksGiveTheFirstErrorInTurn) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::address_snapshots(3000), nullptr,
                           nullptr, "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_EQ(prepared->review.indicators.size(), 3000u);
  using Edit = std::function<void(WorkflowRun&)>;
  // The lifecycles by their place in the run's map, the order of their own checks.
  const auto lifecycle_at = [](WorkflowRun& r, std::size_t place) -> Lifecycle& {
    return std::next(r.lifecycle.begin(), static_cast<std::ptrdiff_t>(place))->second;
  };
  // Indicator faults at places 2900, 40 and 2999. When two are combined, the one at the lower
  // place must be reported, whichever edit ran first and whichever thread finishes first.
  const Edit late_decision = [](WorkflowRun& r) {
    r.review.indicators[2900].decision.updated_at = "2025-03-02T08:00:00Z";
  };
  const Edit early_provenance = [](WorkflowRun& r) {
    r.review.indicators[40].observations.clear();
  };
  // The copy keeps the ID it had at 1200, so the fault appears at its second occurrence, 2999.
  // That is why a late decision at 2900 is reported ahead of it.
  const Edit repeat_late = [](WorkflowRun& r) {
    r.review.indicators[2999] = r.review.indicators[1200];
  };
  const Edit bad_stix = [&](WorkflowRun& r) { lifecycle_at(r, 1700).stix_id = "indicator--x"; };
  // The two equal STIX IDs stand at places 2000 and 2500, far enough apart that a split check
  // cannot rely on seeing both in one small block. The repeat counts at 2500, so the faults at 100
  // and 1700 come before it.
  const Edit shared_stix = [&](WorkflowRun& r) {
    lifecycle_at(r, 2500).stix_id = lifecycle_at(r, 2000).stix_id;
  };
  // Both ends of the validity move, which keeps its end after its start. What remains wrong is
  // that it begins a day after the run was evaluated.
  const Edit early_history = [&](WorkflowRun& r) {
    lifecycle_at(r, 100).valid_from = "2025-03-02T08:00:00Z";
    lifecycle_at(r, 100).valid_until = "2025-04-02T08:00:00Z";
  };
  // No indicator has the ID `0`, but its lifecycle is still checked, and the bad STIX ID is
  // reported even ahead of the fault at place 100.
  const Edit orphan_lifecycle = [](WorkflowRun& r) {
    r.lifecycle.emplace("0", Lifecycle{"indicator--x", r.as_of, r.as_of, r.as_of, r.as_of, {}});
  };
  // An id that differs from an indicator's only in its last digit, in place of the indicator's
  // own lifecycle or beside it.
  const auto near_id = [](const WorkflowRun& r) {
    std::string id = r.review.indicators[1500].id;
    id.back() = id.back() == '0' ? '1' : '0';
    return id;
  };
  const Edit near_miss = [&](WorkflowRun& r) {
    // Taking the node out and changing its key moves the lifecycle without copying it. The
    // indicator is then left with a neighbour that matches in all but the last digit, which must
    // not pass for its own.
    auto own = r.lifecycle.extract(r.review.indicators[1500].id);
    own.key() = near_id(r);
    r.lifecycle.insert(std::move(own));
  };
  const Edit near_neighbour = [&](WorkflowRun& r) {
    Lifecycle copy = r.lifecycle.at(r.review.indicators[1500].id);
    // The copy needs a STIX ID of its own, or it would be refused as a duplicate. With one, the
    // run passes: an additional lifecycle that belongs to no indicator is not an error in itself.
    copy.stix_id = "indicator--3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    r.lifecycle.emplace(near_id(r), std::move(copy));
  };
  // What follows the prefix in `indicator--x` is one character, hence the 1 at the end.
  const std::string bad_uuid =
      "Invalid STIX UUID: invalid length: expected 32 or 36 characters, found 1";
  const struct {
    std::vector<Edit> edits;
    std::string expected;
  } cases[] = {
      {{}, "<ok>"},
      {{late_decision}, "Decision time is later than workflow evaluation time"},
      {{late_decision, early_provenance}, "Saved indicator is missing provenance"},
      {{repeat_late}, "Saved indicator identity is duplicated or does not match its value"},
      {{repeat_late, late_decision}, "Decision time is later than workflow evaluation time"},
      {{bad_stix}, bad_uuid},
      {{bad_stix, early_provenance}, "Saved indicator is missing provenance"},
      {{shared_stix}, "Duplicate lifecycle STIX ID"},
      {{early_history}, "Workflow evaluation time precedes its lifecycle history"},
      {{shared_stix, early_history}, "Workflow evaluation time precedes its lifecycle history"},
      {{shared_stix, bad_stix}, bad_uuid},
      {{orphan_lifecycle}, bad_uuid},
      {{orphan_lifecycle, early_history}, bad_uuid},
      {{near_miss}, "Indicator has no lifecycle"},
      {{near_neighbour}, "<ok>"},
  };
  for (const auto& c : cases) {
    WorkflowRun run = *prepared;
    for (const auto& edit : c.edits) edit(run);
    // The serial result fixes the expected error, and the split one has to match it word for word.
    EXPECT_EQ(outcome(validate_workflow_run(run)), c.expected);
    EXPECT_EQ(outcome(validate_workflow_run(run, tallyport::testing::test_executor())), c.expected);
  }
}

// Lifecycles rewritten on the executor's threads come out as rewritten one by one: the other
// accepted forms canonical, the unreadable ones untouched, wherever they stand in a large run.
TEST(ValidationTest, LifecyclesAreCanonicalisedAsOneByOne) {
  WorkflowRun run;
  const std::string upper = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  for (int i = 0; i < 3000; ++i) {
    // Already canonical, and left so for remainders 0 and 6, which checks that good values are not
    // disturbed. All 3,000 share one STIX ID, which validation would refuse, but here they are
    // only rewritten.
    Lifecycle lifecycle{"indicator--3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                        "2025-03-01T08:00:00.000Z",
                        "2025-03-01T08:00:00.000Z",
                        "2025-03-01T08:00:00.000Z",
                        "2025-03-31T08:00:00.000Z",
                        {}};
    switch (i % 7) {
      case 1:
        lifecycle.stix_id = "indicator--{" + upper + "}";
        break;
      case 2:
        lifecycle.stix_id = "indicator--urn:uuid:" + upper;
        break;
      case 3:
        // 10:00 at +02:00 is 08:00 UTC, so this becomes the same text as the untouched entries
        // have.
        lifecycle.created_at = "2025-03-01T10:00:00+02:00";
        break;
      case 4:
        lifecycle.valid_until = "not a time";
        break;
      case 5:
        // One readable and one unreadable time in the same renewal: the first must be rewritten
        // while the second, a date without a time, stays as it is.
        lifecycle.renewals = {{"2025-03-01T09:00:00+01:00", "why", "2025-03-01"}};
        break;
      default:
        break;
    }
    // Zero-padding to 64 digits makes text order agree with numeric order, so the seven kinds
    // alternate through the whole map and every stretch of it holds a mixture.
    run.lifecycle.emplace(fmt::format("{:064}", i), std::move(lifecycle));
  }
  WorkflowRun in_turn = run;
  base::Executor none(0);
  canonicalise_lifecycles(in_turn, none);
  canonicalise_lifecycles(run, tallyport::testing::test_executor());
  // Equality alone would also hold if neither call changed anything, so the checks after it pin
  // actual values, one for each kind of field.
  EXPECT_EQ(run, in_turn);
  const Lifecycle& braced = run.lifecycle.at(fmt::format("{:064}", 1));
  EXPECT_EQ(braced.stix_id, "indicator--3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(run.lifecycle.at(fmt::format("{:064}", 3)).created_at, "2025-03-01T08:00:00.000Z");
  EXPECT_EQ(run.lifecycle.at(fmt::format("{:064}", 4)).valid_until, "not a time");
  const Renewal& renewal = run.lifecycle.at(fmt::format("{:064}", 5)).renewals.at(0);
  EXPECT_EQ(renewal.at, "2025-03-01T08:00:00.000Z");
  EXPECT_EQ(renewal.previous_valid_until, "2025-03-01");
}

TEST(ValidationTest, OperationsAskTheChecksTheyAreGiven) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // Stands in for the real checks: `reproduced` refuses every run and counts the calls. The method
  // is const, so the counter has to be mutable.
  struct Refusing final : RunChecks {
    Refusing() : RunChecks(tallyport::testing::test_executor()) {}
    base::Status reproduced(const WorkflowRun&) const override {
      ++asked;
      return base::Error("remembered refusal");
    }
    mutable int asked = 0;
  } refusing;
  WorkflowRun run = *prepared;
  const std::vector<std::string> ids = {run.review.indicators[0].id};
  // The same refusal must come back unchanged from each operation. That shows both that it asks
  // the object it was given and that it stops when the answer is no.
  EXPECT_EQ(
      outcome(apply_workflow_decisions(run, ids, model::DecisionState::exclude, "", refusing)),
      "remembered refusal");
  EXPECT_EQ(outcome(renew_validity(run, ids, "why", refusing)), "remembered refusal");
  EXPECT_EQ(ErrorTextOf(compute_candidate_digest(run, refusing)), "remembered refusal");
  EXPECT_EQ(ErrorTextOf(evaluate_publication_policy(run, refusing)), "remembered refusal");
  EXPECT_EQ(ErrorTextOf(check_candidate_approval(run, "d", refusing)), "remembered refusal");
  // One question for each of the five calls above; a higher count would mean that an operation
  // asks twice.
  EXPECT_EQ(refusing.asked, 5);
  // The first two operations take the run to change it, so a refusal must leave it exactly as it
  // was, with no decision or renewal half applied.
  EXPECT_EQ(run, *prepared);
}

}  // namespace
}  // namespace tallyport::workflow
