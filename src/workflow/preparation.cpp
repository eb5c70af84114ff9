#include "workflow/preparation.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/uuid.h"
#include "engine/analysis.h"
#include "workflow/fingerprints.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

// A lifecycle seeded from a baseline is stored in canonical form, so that a release made
// from this run never carries an id or time that a feed reader would refuse; a text already
// canonical is shared with the release.
base::Result<Lifecycle> lifecycle_from_release(const ReleasedIndicator& released) {
  const auto canonical = [](const model::SharedText& text,
                            auto canonicalise) -> base::Result<model::SharedText> {
    TP_TRY_ASSIGN(std::string formed, canonicalise(text));
    if (formed == text) return text;
    return model::SharedText(formed);
  };
  Lifecycle out;
  TP_TRY_ASSIGN(out.stix_id, canonical(released.stix_id, canonical_stix_id));
  TP_TRY_ASSIGN(out.created_at, canonical(released.created_at, normalise_rfc3339));
  TP_TRY_ASSIGN(out.modified_at, canonical(released.modified_at, normalise_rfc3339));
  TP_TRY_ASSIGN(out.valid_from, canonical(released.valid_from, normalise_rfc3339));
  TP_TRY_ASSIGN(out.valid_until, canonical(released.valid_until, normalise_rfc3339));
  return out;
}

base::Result<model::Review> matched_and_analysed(const WorkflowConfig& config,
                                                 std::vector<model::SourceInput> snapshots,
                                                 const base::Clock& clock,
                                                 base::Executor& executor) {
  TP_TRY_ASSIGN(MatchedInputs matched,
                match_inputs_to_sources(config.sources, std::move(snapshots)));
  return engine::analyse_workflow_sources(std::move(matched.sources), config.profile, config.name,
                                          matched.mappings, clock, executor);
}

}  // namespace

std::string snapshot_analysis_key(const WorkflowConfig& config) {
  // The whole configuration: more than the analysis reads (its sources, profile and name), so a
  // change of anything else only costs an analysis made again.
  std::string key(kAnalysisVersion);
  key += '\n';
  key += model::to_compact(config);
  return key;
}

SnapshotAnalysis analyse_snapshots(const WorkflowConfig& config,
                                   std::vector<model::SourceInput> snapshots,
                                   const base::Clock& clock, base::Executor& executor) {
  const base::FixedClock stamp(clock.now());
  return {snapshot_analysis_key(config),
          matched_and_analysed(config, std::move(snapshots), stamp, executor)};
}

// The ids' first eight bytes are compared as one number and whole ids only where those are
// equal: the ids live apart from the changes, and a sort that reads each at every comparison
// waits on memory most of the time.
void sort_by_indicator_id(std::vector<WorkflowChange>& changes) {
  struct Keyed {
    std::uint64_t prefix;  // the first eight bytes, big-endian, zero after a shorter id
    std::size_t index;
  };
  std::vector<Keyed> keyed(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    keyed[i] = {base::order_prefix(changes[i].indicator_id), i};
  }
  std::sort(keyed.begin(), keyed.end(), [&changes](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const int c = changes[a.index].indicator_id.compare(changes[b.index].indicator_id); c != 0)
      return c < 0;
    return a.index < b.index;
  });
  std::vector<WorkflowChange> sorted;
  sorted.reserve(changes.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(changes[k.index]));
  changes = std::move(sorted);
}

namespace {

// The previous run: sound, of the same workflow and client, and no later than this one.
// Answers whether its decisions may be carried over: those of a run of the current analysis.
// Its saved evidence is compared with the new run's indicator by indicator, through their
// fingerprints, so a run that this engine reads otherwise (one prepared by a build whose
// extraction differed, under the same analysis version) carries each decision whose indicator
// this engine gives again with the same evidence, and sets aside only the others; nothing of a
// decision comes over without its evidence read the same now. A run whose sources were edited
// since is refused by the run's own checks.
base::Result<bool> check_previous_run(const WorkflowConfig& config, const WorkflowRun& previous,
                                      Instant evaluated, const RunChecks& checks) {
  TP_TRY_STATUS(validate_workflow_run(previous, checks.executor()));
  if (previous.workflow.id != config.id ||
      previous.workflow.policy.client_id != config.policy.client_id) {
    return base::Error("Previous run belongs to a different workflow/client");
  }
  TP_TRY_ASSIGN(const Instant previous_as_of, parse_rfc3339(previous.as_of));
  if (evaluated < previous_as_of) return base::Error("Refresh time cannot precede previous run");
  return is_current_analysis_version(previous);
}

// The review of the snapshots: the analysis made ahead for this configuration, else one made
// now at the evaluation time.
base::Result<model::Review> analyse_run_snapshots(const WorkflowConfig& config,
                                                  std::vector<model::SourceInput> snapshots,
                                                  Instant evaluated, const RunChecks& checks,
                                                  SnapshotAnalysis* ahead) {
  if (ahead != nullptr && ahead->key == snapshot_analysis_key(config)) {
    return std::exchange(ahead->review, base::Error("The analysis was taken"));
  }
  const base::FixedClock evaluation_clock(timestamp_of(evaluated));
  return matched_and_analysed(config, std::move(snapshots), evaluation_clock, checks.executor());
}

// Gives the indicator at `i` its decision and answers its change: the previous run's decision
// where the evidence and the policy it was made under are the same, else a fresh pending one,
// the previous kept as the prior decision.
base::Result<WorkflowChange> decide_prepared_indicator(
    model::Indicator& indicator, std::size_t i, const std::string& fingerprint,
    const std::string& now, const model::Indicator* old,
    const std::optional<DecisionFingerprints>& before, const WorkflowRun* previous,
    WorkflowRun& run, PreparedTimes* times) {
  model::ReviewDecision fresh{model::DecisionState::needs_review, "", now, fingerprint,
                              std::nullopt};
  WorkflowChange change{indicator.id, ChangeKind::new_indicator, std::nullopt};
  if (old == nullptr) {
    indicator.decision = std::move(fresh);
    if (times != nullptr) times->fresh_decisions.push_back(i);
    return change;
  }
  const model::ReviewDecision& old_decision = old->decision;
  change.previous_state = old_decision.state;
  bool carried = false;
  if (before) {
    TP_TRY_ASSIGN(const std::string old_fingerprint, before->of(*old));
    carried = old_fingerprint == fingerprint && old_decision.context_fingerprint == fingerprint;
  }
  if (carried) {
    indicator.decision = old_decision;
    indicator.decision.inherited_from = previous->id;
    change.kind = ChangeKind::unchanged;
  } else {
    run.prior_decisions[indicator.id] = old_decision;
    indicator.decision = std::move(fresh);
    if (times != nullptr) times->fresh_decisions.push_back(i);
    change.kind = ChangeKind::evidence_changed;
  }
  return change;
}

// The lifecycle of a present indicator that holds none yet: the baseline's where it released
// the indicator, else a new one. Looked up once: a new lifecycle goes where the look-up ended.
template <typename NewLifecycle>
base::Status place_prepared_lifecycle(
    WorkflowRun& run, const std::string& id,
    const std::map<std::string_view, const ReleasedIndicator*>& released,
    NewLifecycle& new_lifecycle, PreparedTimes* times) {
  const auto place = run.lifecycle.lower_bound(id);
  if (place != run.lifecycle.end() && place->first == id) return {};
  auto from_baseline = released.find(id);
  if (from_baseline != released.end()) {
    TP_TRY_ASSIGN(Lifecycle seeded, lifecycle_from_release(*from_baseline->second));
    run.lifecycle.emplace_hint(place, id, std::move(seeded));
  } else {
    run.lifecycle.emplace_hint(place, id, new_lifecycle());
    if (times != nullptr) ++times->new_lifecycles;
  }
  return {};
}

}  // namespace

base::Result<WorkflowRun> prepare_workflow_run(const WorkflowConfig& config,
                                               std::vector<model::SourceInput> snapshots,
                                               const WorkflowRun* previous, const Release* baseline,
                                               std::string_view as_of, const RunChecks& checks,
                                               SnapshotAnalysis* ahead, PreparedTimes* times) {
  TP_TRY_STATUS(validate_workflow_config(config));
  TP_TRY_ASSIGN(const Instant evaluated, parse_rfc3339(as_of));
  const std::string now = normalised_rfc3339(evaluated);
  bool previous_comparable = false;
  if (previous) {
    TP_TRY_ASSIGN(previous_comparable, check_previous_run(config, *previous, evaluated, checks));
  }
  if (!baseline && previous && previous->baseline) baseline = &*previous->baseline;
  if (baseline) TP_TRY_STATUS(validate_baseline_release(config, *baseline));

  TP_TRY_ASSIGN(model::Review review,
                analyse_run_snapshots(config, std::move(snapshots), evaluated, checks, ahead));
  // Every time the analysis stamped is replaced here and below (each indicator's decision is
  // either a fresh one of this time or the previous run's), so the run does not depend on when
  // the analysis was made.
  review.engine_version = std::string(kAnalysisVersion);
  review.created_at = now;
  review.id = base::new_uuid();

  WorkflowRun run;
  std::map<std::string_view, const model::Indicator*> previous_indicators;
  if (previous) {
    for (const auto& indicator : previous->review.indicators) {
      previous_indicators.emplace(indicator.id, &indicator);
    }
    run.lifecycle = previous->lifecycle;
  }
  std::map<std::string_view, const ReleasedIndicator*> released;
  if (baseline) {
    for (const auto& indicator : baseline->indicators) released.emplace(indicator.id, &indicator);
  }

  const DecisionFingerprints current(config.sources, policy_context_digest(config));
  std::optional<DecisionFingerprints> before;
  if (previous_comparable) {
    before.emplace(previous->workflow.sources, policy_context_digest(previous->workflow));
  }
  TP_TRY_ASSIGN(const Instant end, validity_end(evaluated, as_of, config.policy.ttl_days));
  const std::string valid_until = normalised_rfc3339(end);
  // Every new lifecycle holds these two times: as shared texts, each is held once.
  const model::SharedText shared_now(now);
  const model::SharedText shared_until(valid_until);

  auto fingerprints = current.of_each(review.indicators, checks.executor(),
                                      [](const model::Indicator&) { return true; });
  base::UuidBatch lifecycle_ids;
  const auto new_lifecycle = [&] {
    return Lifecycle{
        "indicator--" + lifecycle_ids.next(), shared_now, shared_now, shared_now, shared_until, {}};
  };
  // Where no lifecycle is held yet and none comes from a baseline, every indicator present
  // starts a new one: they are made once the changes are in id order, each placed at the end of
  // the table instead of looked for in it.
  const bool only_new_lifecycles = run.lifecycle.empty() && released.empty();
  // Only the previous run's indicators are looked for among those present.
  const bool find_absent = !previous_indicators.empty();
  std::unordered_set<std::string_view> present;
  if (find_absent) present.reserve(review.indicators.size());
  for (std::size_t i = 0; i < review.indicators.size(); ++i) {
    model::Indicator& indicator = review.indicators[i];
    if (find_absent) present.insert(indicator.id);
    TP_TRY_ASSIGN(const std::string fingerprint, fingerprints.take(i));
    auto old = previous_indicators.find(indicator.id);
    TP_TRY_ASSIGN(
        WorkflowChange change,
        decide_prepared_indicator(indicator, i, fingerprint, now,
                                  old != previous_indicators.end() ? old->second : nullptr, before,
                                  previous, run, times));
    if (!only_new_lifecycles) {
      TP_TRY_STATUS(place_prepared_lifecycle(run, indicator.id, released, new_lifecycle, times));
    }
    run.changes.push_back(std::move(change));
  }
  // Indicators gone since the previous run, in ascending id order.
  for (const auto& [id, indicator] : previous_indicators) {
    if (present.count(id) == 0) {
      run.changes.push_back({std::string(id), ChangeKind::absent, indicator->decision.state});
    }
  }
  sort_by_indicator_id(run.changes);
  if (only_new_lifecycles) {
    for (const WorkflowChange& change : run.changes) {
      if (change.kind == ChangeKind::absent) continue;
      run.lifecycle.emplace_hint(run.lifecycle.end(), change.indicator_id, new_lifecycle());
      if (times != nullptr) ++times->new_lifecycles;
    }
  }

  run.schema_version = 1;
  run.id = review.id;
  run.workflow = config;
  run.as_of = now;
  run.review = std::move(review);
  if (baseline) run.baseline = *baseline;
  TP_TRY_STATUS(checks.prepared(run));
  if (times != nullptr) {
    times->now = shared_now;
    times->until = shared_until;
  }
  return run;
}

base::Status retime_prepared_run(WorkflowRun& run, PreparedTimes& times, std::string_view as_of) {
  TP_TRY_ASSIGN(const Instant before, parse_rfc3339(times.now));
  TP_TRY_ASSIGN(const Instant evaluated, parse_rfc3339(as_of));
  if (evaluated < before) return base::Error("The later time precedes the run's");
  TP_TRY_ASSIGN(const Instant end, validity_end(evaluated, as_of, run.workflow.policy.ttl_days));
  const model::SharedText now(normalised_rfc3339(evaluated));
  const model::SharedText until(normalised_rfc3339(end));
  if (now.size() != times.now.size() || until.size() != times.until.size()) {
    return base::Error("The later time is written in another length");
  }
  auto& indicators = run.review.indicators;
  for (const std::size_t i : times.fresh_decisions) {
    if (i >= indicators.size()) return base::Error("A fresh decision is not in the run");
  }
  run.as_of = now.str();
  run.review.created_at = now.str();
  for (const std::size_t i : times.fresh_decisions) indicators[i].decision.updated_at = now.str();
  // The new lifecycles are those that hold the preparation's own text, not merely its time.
  for (auto& [id, lifecycle] : run.lifecycle) {
    if (lifecycle.created_at.data() != times.now.data()) continue;
    lifecycle.created_at = now;
    lifecycle.modified_at = now;
    lifecycle.valid_from = now;
    lifecycle.valid_until = until;
  }
  times.now = now;
  times.until = until;
  return base::Ok{};
}

}  // namespace tallyport::workflow
