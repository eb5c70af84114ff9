/*
 * Builds the release that a decided run would publish. One test, that an indicator is kept and
 * inside its validity window at the run's `as_of`, decides what goes out, and both the copying and
 * the counting forms rest on it. The forms that take an executor handle only the case where
 * nothing fails; on a failure they start again with the serial walk, so the error is the first in
 * review order. Approval recomputes the digest, asks the gate, collects the indicators, compares
 * them with the baseline and seals the result, in that order.
 */
#include "workflow/candidate.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/parallel.h"
#include "model/json_record.h"
#include "workflow/publication_gate.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::workflow {

namespace {

// The indicator's lifecycle when the indicator is kept and valid at `as_of`, else null.
base::Result<const Lifecycle*> released_lifecycle(const WorkflowRun& run, Instant as_of,
                                                  const model::Indicator& indicator) {
  // The lifecycle is looked up before the decision is read, so an excluded indicator without a
  // lifecycle entry is an error and not a silent skip.
  auto it = run.lifecycle.find(indicator.id);
  if (it == run.lifecycle.end()) return base::Error("Missing lifecycle");
  if (indicator.decision.state != model::DecisionState::keep) return nullptr;
  const Lifecycle& lifecycle = it->second;
  TP_TRY_ASSIGN(const Instant from, parse_rfc3339(lifecycle.valid_from));
  // The window is half open: with valid_from 10:00 and valid_until 12:00, an `as_of` of 10:00 is
  // released and one of 12:00 is not. The end is parsed only once the start has been reached.
  if (as_of < from) return nullptr;
  TP_TRY_ASSIGN(const Instant until, parse_rfc3339(lifecycle.valid_until));
  if (!(as_of < until)) return nullptr;
  // Points into the run's own lifecycle table, so the result is good only while the run lives and
  // that table is left alone.
  return &lifecycle;
}

// Calls `take(indicator, lifecycle)` for each kept indicator valid at the run's `as_of`, in the
// review's order.
template <typename Take>
base::Status for_each_released(const WorkflowRun& run, Take take) {
  TP_TRY_ASSIGN(const Instant as_of, parse_rfc3339(run.as_of));
  for (const auto& indicator : run.review.indicators) {
    TP_TRY_ASSIGN(const Lifecycle* lifecycle, released_lifecycle(run, as_of, indicator));
    if (lifecycle != nullptr) take(indicator, *lifecycle);
  }
  return {};
}

// The counts from whether each indicator is released, in the review's order.
CandidateCounts counts_of(const WorkflowRun& run, const std::vector<char>& released) {
  // `released` runs parallel to the review's indicators, and any non-zero element counts as
  // released. Without a baseline `removals` stays 0 and no id is gathered. With baseline ids a, a,
  // b and only b released, the result is kept 1 and removals 1.
  CandidateCounts counts;
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < released.size(); ++i) {
    if (!released[i]) continue;
    ++counts.kept;
    if (run.baseline) ids.insert(run.review.indicators[i].id);
  }
  if (run.baseline) {
    // A baseline id counts once, however often it is listed.
    std::unordered_set<std::string_view> before;
    before.reserve(run.baseline->indicators.size());
    for (const auto& entry : run.baseline->indicators) {
      if (before.insert(entry.id).second && ids.count(entry.id) == 0) ++counts.removals;
    }
  }
  return counts;
}

// The released entry of a kept indicator: its lifecycle's texts are shared, not copied.
ReleasedIndicator released_entry(const model::Indicator& indicator, const Lifecycle& lifecycle) {
  return {indicator.id,         indicator.kind,        indicator.value,      lifecycle.stix_id,
          lifecycle.created_at, lifecycle.modified_at, lifecycle.valid_from, lifecycle.valid_until};
}

}  // namespace

base::Result<std::vector<ReleasedIndicator>> released_indicators(const WorkflowRun& run) {
  std::vector<ReleasedIndicator> out;
  TP_TRY_STATUS(
      for_each_released(run, [&](const model::Indicator& indicator, const Lifecycle& lifecycle) {
        out.push_back(released_entry(indicator, lifecycle));
      }));
  // The walk gives review order. A stable sort keeps that order among equal ids, so this form and
  // the parallel one return the same sequence.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

base::Result<std::vector<ReleasedIndicator>> released_indicators(const WorkflowRun& run,
                                                                 base::Executor& executor) {
  auto as_of = parse_rfc3339(run.as_of);
  // The serial form parses the same text and returns the error for it.
  if (!as_of) return released_indicators(run);
  const auto& indicators = run.review.indicators;
  // Each indicator's released lifecycle, found on the executor's threads; where one fails, the
  // walk in turn gives the first error.
  std::vector<const Lifecycle*> released(indicators.size(), nullptr);
  // Chars and not bools: std::vector<bool> packs its elements into shared words, so threads
  // setting neighbouring flags would race. Here each call writes only its own element.
  std::vector<char> failed(indicators.size(), 0);
  base::for_each_index(executor, indicators.size(), 512, [&](std::size_t i) {
    auto lifecycle = released_lifecycle(run, *as_of, indicators[i]);
    if (!lifecycle) {
      failed[i] = 1;
    } else {
      released[i] = *lifecycle;
    }
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return released_indicators(run);
  // Where each released indicator goes, in the review's order, then the copies side by side.
  std::vector<std::size_t> slot(indicators.size(), 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    // The slot is the number of released indicators before this one. For released, not, released
    // the slots are 0, 1, 1 and the count is 2; the middle slot is never used because its pointer
    // is null. Each released indicator thus has a place of its own, and the copies need no lock.
    slot[i] = count;
    if (released[i] != nullptr) ++count;
  }
  std::vector<ReleasedIndicator> out(count);
  base::for_each_index(executor, indicators.size(), 512, [&](std::size_t i) {
    if (released[i] != nullptr) out[slot[i]] = released_entry(indicators[i], *released[i]);
  });
  const auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  // One linear pass spares the sort when the review already lists its indicators by id.
  if (!std::is_sorted(out.begin(), out.end(), by_id)) {
    std::stable_sort(out.begin(), out.end(), by_id);
  }
  return out;
}

base::Result<CandidateCounts> count_candidate(const WorkflowRun& run) {
  const auto& indicators = run.review.indicators;
  std::vector<char> released(indicators.size(), 0);
  // The walk passes references to elements of this same vector, so the distance from its start is
  // the indicator's position. A walk that passed copies would break this.
  const model::Indicator* first = indicators.data();
  TP_TRY_STATUS(for_each_released(run, [&](const model::Indicator& indicator, const Lifecycle&) {
    released[static_cast<std::size_t>(&indicator - first)] = 1;
  }));
  return counts_of(run, released);
}

base::Result<CandidateCounts> count_candidate(const WorkflowRun& run, base::Executor& executor) {
  auto as_of = parse_rfc3339(run.as_of);
  if (!as_of) return count_candidate(run);
  const auto& indicators = run.review.indicators;
  // Whether each indicator is released, found on the executor's threads; where one fails, the
  // walk in turn gives the first error.
  enum Released : char { no, yes, failed };
  // The values are 0, 1 and 2. counts_of takes any non-zero value as released, so a `failed`
  // element must be caught before the array is handed to it.
  std::vector<char> released(indicators.size(), no);
  base::for_each_index(executor, indicators.size(), 512, [&](std::size_t i) {
    const auto lifecycle = released_lifecycle(run, *as_of, indicators[i]);
    released[i] = !lifecycle ? failed : *lifecycle != nullptr ? yes : no;
  });
  if (std::find(released.begin(), released.end(), failed) != released.end()) {
    return count_candidate(run);
  }
  return counts_of(run, released);
}

// Compares by id: an id only in the candidate is added, one in both with a differing entry is
// updated, and one only in the baseline is removed. With baseline a, b, c and candidate b
// (changed), c, d, the delta adds d, updates b and removes a. The maps hold views and pointers
// into the run and the candidate, while the delta holds entries of its own.
ReleaseDelta compute_release_delta(const WorkflowRun& run,
                                   const std::vector<ReleasedIndicator>& candidate) {
  ReleaseDelta delta;
  if (!run.baseline) {
    delta.added = candidate;
    return delta;
  }
  const Release& baseline = *run.baseline;
  delta.baseline_id = baseline.id;
  std::map<std::string_view, const ReleasedIndicator*> before;
  // emplace keeps the first entry of a repeated id, so a repeat yields one removal, in step with
  // counts_of.
  for (const auto& entry : baseline.indicators) before.emplace(entry.id, &entry);
  std::map<std::string_view, const ReleasedIndicator*> now;
  for (const auto& entry : candidate) {
    now.emplace(entry.id, &entry);
    auto it = before.find(entry.id);
    if (it == before.end()) {
      delta.added.push_back(entry);
    } else if (!(*it->second == entry)) {
      delta.updated.push_back(entry);
    }
  }
  std::map<std::string_view, model::DecisionState> states;
  for (const auto& indicator : run.review.indicators) {
    states.emplace(indicator.id, indicator.decision.state);
  }
  // The map iterates in key order, so the removals come out sorted by id whatever order the
  // baseline had.
  for (const auto& [id, entry] : before) {
    if (now.count(id) != 0) continue;
    // Stands when the review no longer holds the indicator at all; otherwise its current decision
    // gives the reason.
    RemovalReason reason = RemovalReason::absent;
    auto state = states.find(id);
    if (state != states.end()) {
      switch (state->second) {
        case model::DecisionState::exclude:
          reason = RemovalReason::excluded;
          break;
        case model::DecisionState::keep:
          // The indicator is still kept, so what left it out of a candidate taken from this run is
          // its validity window.
          reason = RemovalReason::expired;
          break;
        case model::DecisionState::needs_review:
          reason = RemovalReason::pending_review;
          break;
      }
    }
    delta.removed.push_back(
        {entry->id.str(), entry->kind, entry->value.str(), entry->stix_id.str(), reason});
  }
  return delta;
}

base::Result<std::string> compute_candidate_digest(const WorkflowRun& run,
                                                   const RunChecks& checks) {
  TP_TRY_STATUS(checks.analysis(run));
  return checks.digest(run);
}

std::string release_id_of(std::string_view candidate_digest) {
  // The result has 40 characters for a full digest: 8 of prefix and 32 of digest. A shorter digest
  // is used whole, since substr stops at the end of the text.
  return "release-" + std::string(candidate_digest.substr(0, 32));
}

base::Result<Release> check_candidate_approval(const WorkflowRun& run,
                                               std::string_view approved_digest,
                                               const RunChecks& checks) {
  // The digest is taken afresh from the run as it stands, so a change to the run since approval
  // ends in a conflict before the gate is asked.
  TP_TRY_ASSIGN(const std::string digest, compute_candidate_digest(run, checks));
  if (approved_digest != digest) {
    return base::Error("Candidate changed since approval; prepare and approve the new digest",
                       base::ErrorKind::conflict);
  }
  TP_TRY_ASSIGN(const PublicationGate gate, checks.policy(run));
  if (!gate.passed) {
    // Lists every blocker and not just the first, as "Release blocked: code: message; code:
    // message".
    std::string message = "Release blocked: ";
    for (std::size_t i = 0; i < gate.blockers.size(); ++i) {
      if (i > 0) message += "; ";
      message += gate.blockers[i].code + ": " + gate.blockers[i].message;
    }
    return base::Error(std::move(message));
  }
  TP_TRY_ASSIGN(std::vector<ReleasedIndicator> candidate,
                released_indicators(run, checks.executor()));
  Release release;
  release.schema_version = 1;
  release.id = release_id_of(digest);
  release.workflow_id = run.workflow.id;
  release.client_id = run.workflow.policy.client_id;
  release.candidate_digest = digest;
  // The time is the run's `as_of` and not the clock's, so sealing the same run again gives the
  // same time.
  release.created_at = run.as_of;
  // The delta must be computed before the next line moves the candidate away; from an emptied
  // list, the whole baseline would look removed.
  release.delta = compute_release_delta(run, candidate);
  release.indicators = std::move(candidate);
  // Comes last because it reads the release itself: a field set after this would not be reflected
  // in the digest.
  release.digest = release_digest(release, checks.executor());
  return release;
}

}  // namespace tallyport::workflow
