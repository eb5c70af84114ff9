/*
 * Changes the decisions and validity periods of a run, resolves an operator's selection to
 * indicator ids, and turns a run into a standalone review. The operations that edit a run first
 * have its analysis checked, then make every check that can fail, and only then write, so a
 * refusal leaves the run as it was. After writing they report the change to the run's checks.
 * Renewal at a later time moves the run's `as_of` first and puts it back if the renewal is
 * refused.
 */
#include "workflow/decisions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/uuid.h"
#include "engine/analysis.h"
#include "model/validation.h"
#include "workflow/fingerprints.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

// The distinct ids of a selection, and which of the run's indicators they select, each looked
// up on the executor's threads; an id that names none is refused. The run's ids are unique (its
// check refuses repeats), so every id is present when as many indicators are selected as there
// are distinct ids.
struct Selection {
  // Views of the caller's strings, which must outlive the selection.
  std::unordered_set<std::string_view> ids;
  // One flag for each indicator, by its position in the review; chars, so that threads can set
  // neighbouring flags without a race.
  std::vector<char> chosen;
};

base::Result<Selection> select_indicators(const WorkflowRun& run,
                                          const std::vector<std::string>& ids,
                                          base::Executor& executor) {
  Selection selection{{ids.begin(), ids.end()}, {}};
  const auto& indicators = run.review.indicators;
  selection.chosen.assign(indicators.size(), 0);
  base::for_each_index(executor, indicators.size(), 1024, [&](std::size_t i) {
    selection.chosen[i] = selection.ids.count(indicators[i].id) != 0 ? 1 : 0;
  });
  const auto& chosen = selection.chosen;
  const auto count = static_cast<std::size_t>(std::count(chosen.begin(), chosen.end(), 1));
  // Example: the ids a, a, x on a run holding a and b make 2 distinct ids but choose 1 indicator,
  // so the selection is refused. Comparing with the length of the list instead would refuse
  // harmless repeats.
  if (count != selection.ids.size()) return base::Error("Selected indicator is absent");
  return selection;
}

// A finding of any severity other than info counts as a warning; an indicator without findings has
// none.
bool has_warning(const model::Indicator& indicator) {
  for (const auto& finding : indicator.findings) {
    if (finding.severity != model::Severity::info) return true;
  }
  return false;
}

}  // namespace

// Builds each new decision in `staged` and writes them only after the loop has passed the last
// chosen indicator, so one refusal leaves all decisions untouched.
base::Status apply_workflow_decisions(WorkflowRun& run, const std::vector<std::string>& ids,
                                      model::DecisionState state, std::string_view reason,
                                      const RunChecks& checks) {
  TP_TRY_STATUS(checks.analysis(run));
  if (ids.empty()) return base::Error("Select at least one indicator");
  // Measured before trimming, so surrounding blanks count towards the limit.
  if (reason.size() > kMaxReasonBytes)
    return base::Error("Decision reason exceeds 8,000 bytes", base::ErrorKind::too_large);
  TP_TRY_ASSIGN(const Selection selection, select_indicators(run, ids, checks.executor()));
  const std::vector<char>& chosen = selection.chosen;
  const DecisionFingerprints fingerprints(run.workflow.sources,
                                          policy_context_digest(run.workflow));
  const std::string trimmed(base::trim(reason));
  std::vector<std::pair<std::size_t, model::ReviewDecision>> staged;
  const auto& indicators = run.review.indicators;
  const model::Indicator* first = indicators.data();
  auto fingerprinted =
      fingerprints.of_each(indicators, checks.executor(), [&](const model::Indicator& indicator) {
        // The position is recovered from the address, which works because the filter is given
        // elements of `indicators` itself. Only chosen indicators are fingerprinted.
        return chosen[static_cast<std::size_t>(&indicator - first)] != 0;
      });
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const model::Indicator& indicator = indicators[i];
    if (!chosen[i]) continue;
    // A reason of blanks trims to nothing and counts as missing. The policy's rule covers every
    // kept indicator, the profile's only those with warnings; the other states need no reason.
    if (state == model::DecisionState::keep && trimmed.empty()) {
      if (run.workflow.policy.require_reason_for_kept) {
        return base::Error("A publication reason is required for Keep");
      }
      if (run.workflow.profile.require_reason_for_warnings && has_warning(indicator)) {
        return base::Error("A reason is required to keep an indicator with warnings");
      }
    }
    TP_TRY_ASSIGN(std::string fingerprint, fingerprinted.take(i));
    // Stamped with the run's `as_of` and not the clock's time, so the same decision on the same
    // run gives the same text.
    staged.emplace_back(
        i, model::ReviewDecision{state, trimmed, run.as_of, std::move(fingerprint), std::nullopt});
  }
  // The first write to the run; no check that could refuse follows it.
  for (auto& [index, decision] : staged)
    run.review.indicators[index].decision = std::move(decision);
  checks.changed(run);
  return {};
}

// Gives every selected lifecycle one common new end, reckoned from the run's `as_of` and the
// policy's `ttl_days`. Entries are first gathered as pointers while the checks run, then changed
// together.
base::Status renew_validity(WorkflowRun& run, const std::vector<std::string>& ids,
                            std::string_view reason, const RunChecks& checks) {
  TP_TRY_STATUS(checks.analysis(run));
  if (ids.empty()) return base::Error("Select at least one indicator");
  const std::string_view trimmed = base::trim(reason);
  // The length is that of the raw text, the emptiness that of the trimmed one, so a reason of
  // blanks alone is refused.
  if (reason.size() > kMaxReasonBytes || trimmed.empty()) {
    return base::Error(base::out_of_range_text("Renewal reason", 1, kMaxReasonBytes, "bytes"));
  }
  TP_TRY_ASSIGN(const Selection selection, select_indicators(run, ids, checks.executor()));
  const auto& selected = selection.ids;
  TP_TRY_ASSIGN(const Instant as_of, parse_rfc3339(run.as_of));
  const std::string now = normalised_rfc3339(as_of);
  TP_TRY_ASSIGN(const Instant end, validity_end(as_of, run.as_of, run.workflow.policy.ttl_days));
  const std::string end_text = normalised_rfc3339(end);
  // In the ids' order, so that the first refusal met is the same for any order they came in.
  std::vector<std::string_view> in_order(selected.begin(), selected.end());
  std::sort(in_order.begin(), in_order.end());
  std::vector<Lifecycle*> entries;
  for (auto id : in_order) {
    auto it = run.lifecycle.find(std::string(id));
    if (it == run.lifecycle.end()) return base::Error("Missing lifecycle");
    TP_TRY_ASSIGN(const Instant until, parse_rfc3339(it->second.valid_until));
    // An end equal to the new one is refused as well, so a renewal that would gain nothing is not
    // recorded.
    if (!(until < end)) {
      return base::Error(
          "Renewal must extend validity; refresh the workflow at a later as_of time first");
    }
    // The pointers hold because nothing is added to or removed from the table before they are
    // used. The ids are distinct, so no entry is renewed twice in one call.
    entries.push_back(&it->second);
  }
  // Made once, so that all renewed entries share the same two texts.
  const model::SharedText shared_end(end_text);
  const model::SharedText shared_now(now);
  for (Lifecycle* entry : entries) {
    // Records the old end, so it must come before the next line overwrites it. The start of
    // validity stays as it was.
    entry->renewals.push_back({now, std::string(trimmed), entry->valid_until.str()});
    entry->valid_until = shared_end;
    entry->modified_at = shared_now;
  }
  checks.changed(run);
  return {};
}

// Returns the union of the three ways to select. Named ids are not looked up here; the operations
// that take the ids refuse an unknown one. A value, in contrast, must match an indicator.
base::Result<std::vector<std::string>> select_run_indicators(
    const WorkflowRun& run, const service::IndicatorSelection& selection) {
  if (!selection.all && selection.ids.empty() && selection.values.empty()) {
    return base::Error("Choose explicit --id, --value, or --all");
  }
  // Sorted and without repeats, gathered as views and copied once.
  std::vector<std::string_view> selected(selection.ids.begin(), selection.ids.end());
  if (selection.all) {
    selected.reserve(selected.size() + run.review.indicators.size());
    for (const auto& indicator : run.review.indicators) selected.push_back(indicator.id);
  }
  for (const auto& value : selection.values) {
    bool found = false;
    for (const auto& indicator : run.review.indicators) {
      // The search goes on after a match, since indicators may share a value, and all of them are
      // selected.
      if (indicator.value == value) {
        selected.push_back(indicator.id);
        found = true;
      }
    }
    if (!found) {
      base::Error error(
          fmt::format("No indicator has the canonical value '{}'", base::echoed_text(value)));
      // Reached only when no value matched exactly: a text that stands for a held indicator in
      // another spelling is refused, but the error names the form to use.
      if (auto held = service::held_canonical_value(value, run.review.indicators)) {
        error.caused_by(fmt::format("the run holds it as {}; --value takes that canonical form",
                                    base::echoed_text(*held)));
      }
      return error;
    }
  }
  // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return std::vector<std::string>(selected.begin(), selected.end());
}

base::Status renew_validity_at(WorkflowRun& run, std::string at,
                               const std::vector<std::string>& ids, std::string_view reason,
                               const RunChecks& checks) {
  // The parser's reason alone: the renewal time is the operator's own text.
  auto renewal = parse_rfc3339(at);
  if (!renewal) return base::Error(renewal.error().causes().front());
  auto as_of = parse_rfc3339(run.as_of);
  if (!as_of) return base::Error(as_of.error().causes().front());
  // A renewal at exactly the run's own time is allowed.
  if (*renewal < *as_of) return base::Error("Renewal time cannot precede this run");
  // renew_validity reads its time from the run, so `as_of` must move before the call. `at` was
  // parsed above and is given up here.
  std::string previous = std::exchange(run.as_of, std::move(at));
  // Needed before the renewal, which begins by having the checks look at the run, now with its new
  // time.
  checks.changed(run);
  base::Status renewed = renew_validity(run, ids, reason, checks);
  if (!renewed) {
    // Restoring the time is enough, since renew_validity changes no lifecycle before its last
    // check has passed. The checks are told again because the run has changed back.
    run.as_of = std::move(previous);
    checks.changed(run);
  }
  return renewed;
}

// Works on a copy with a new id, so the run itself stays as it is.
base::Result<model::Review> run_to_local_review(const WorkflowRun& run, const base::Clock& clock,
                                                base::Executor& executor) {
  TP_TRY_STATUS(check_run_analysis(run, executor));
  const DecisionFingerprints fingerprints(run.workflow.sources,
                                          policy_context_digest(run.workflow));
  model::Review review = run.review;
  review.id = base::new_uuid();
  for (auto& indicator : review.indicators) {
    TP_TRY_ASSIGN(const std::string fingerprint, fingerprints.of(indicator));
    // The decision was made in a different context from the run's present sources and policy, so
    // it no longer counts and the indicator goes back to review. This comparison must come before
    // the stored fingerprint is replaced below.
    if (fingerprint != indicator.decision.context_fingerprint) {
      indicator.decision.state = model::DecisionState::needs_review;
      indicator.decision.reason.clear();
      indicator.decision.updated_at = base::now_rfc3339(clock);
    }
    indicator.decision.inherited_from.reset();
    // A run's fingerprint depends on its workflow; the standalone review's is taken from the
    // indicator's evidence and the profile hash. Decisions that were reset get the new one too.
    indicator.decision.context_fingerprint =
        model::indicator_evidence_digest(indicator, review.profile_hash);
  }
  // Checks the copy in its final form, after the last change, so a review that does not pass is
  // never returned.
  TP_TRY_STATUS(model::validate_review(review, true, engine::EngineServices(clock, executor)));
  return review;
}

}  // namespace tallyport::workflow
