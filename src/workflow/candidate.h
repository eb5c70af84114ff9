#pragma once

// From a decided run to its release: the indicators a release would carry, their change
// against the baseline, the digest an approver confirms, and the sealed release itself.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// Kept indicators valid at the run's `as_of` (valid_from <= as_of < valid_until), by id.
base::Result<std::vector<ReleasedIndicator>> released_indicators(const WorkflowRun& run);
// The same, each indicator looked at and copied on the executor's threads.
base::Result<std::vector<ReleasedIndicator>> released_indicators(const WorkflowRun& run,
                                                                 base::Executor& executor);
// What the gate needs of the release: how many indicators it would carry and how many of the
// baseline's it would remove; the counts of `released_indicators` and of the delta's removals,
// with the same errors, without copying any indicator.
struct CandidateCounts {
  std::size_t kept = 0;
  std::size_t removals = 0;
};
base::Result<CandidateCounts> count_candidate(const WorkflowRun& run);
// The same, each indicator looked at on the executor's threads.
base::Result<CandidateCounts> count_candidate(const WorkflowRun& run, base::Executor& executor);
// A first release adds the whole candidate: its entries share their texts with the candidate's.
ReleaseDelta compute_release_delta(const WorkflowRun& run,
                                   const std::vector<ReleasedIndicator>& candidate);
// SHA-256 of the run's whole compact text, after the run is proven sound.
base::Result<std::string> compute_candidate_digest(const WorkflowRun& run, const RunChecks& checks);
// The id of the release of the candidate with this digest: "release-" and the digest's first
// 32 hex digits, so that one candidate is released once.
std::string release_id_of(std::string_view candidate_digest);
// The sealed release of a run that still has the approved digest and passes its gate.
base::Result<Release> check_candidate_approval(const WorkflowRun& run,
                                               std::string_view approved_digest,
                                               const RunChecks& checks);

}  // namespace tallyport::workflow
