#pragma once

// What the operations on a prepared run establish before their own work: that the run is
// sound and still follows from its sources, its candidate digest, and its publication policy.
// The defaults compute each afresh. A caller that runs several operations on one run, or on
// runs that differ only in decisions and lifecycles (the team server), passes checks that
// remember outcomes under a digest of everything each one reads, so every answer stays that of
// the fresh computation.

#include <functional>
#include <string>

#include "base/executor.h"
#include "base/result.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::workflow {

class EarlyRunAnalysis;

class RunChecks {
 public:
  // Checks that remember nothing, their analyses run on `executor`. Implicit, so an operation
  // asked once passes the executor alone.
  // NOLINTNEXTLINE(google-explicit-constructor)
  RunChecks(base::Executor& executor) : executor_(executor) {}
  RunChecks(const RunChecks&) = delete;
  RunChecks& operator=(const RunChecks&) = delete;
  virtual ~RunChecks() = default;
  base::Executor& executor() const { return executor_; }
  // `check_run_analysis` of the run, its parts asked of these checks.
  virtual base::Status analysis(const WorkflowRun& run) const;
  // `check_saved_analysis`: a fresh analysis of the run's sources reproduces its evidence.
  virtual base::Status reproduced(const WorkflowRun& run) const;
  // `run_digest` of the run.
  virtual std::string digest(const WorkflowRun& run) const;
  // `evaluate_publication_policy` of the run, its proofs asked of these checks.
  virtual base::Result<PublicationGate> policy(const WorkflowRun& run) const;
  // `check_run_analysis` of a run that preparation has just assembled from a fresh analysis of
  // its own sources: preparation moved that analysis's indicators and diagnostics into the run
  // unchanged (it sets only decisions, which the comparison does not read, and the clock reaches
  // nothing else), so a second analysis would give the same evidence again and only the rest of
  // the check runs. Checks that remember their answers may keep that analysis as the one that
  // reproduces the run's evidence.
  virtual base::Status prepared(const WorkflowRun& run) const;
  // Asked before a run document is read: a watch of its reading that may start the analysis
  // `reproduced` needs meanwhile, for the run read; none by default.
  virtual EarlyRunAnalysis* reading_run() const { return nullptr; }
  // Told by an operation that changed `run` in place after checking it: what these checks
  // remember of the run no longer holds.
  virtual void changed(const WorkflowRun& run) const { (void)run; }
  // Runs `write`, which writes the run out and reads nothing else of these checks. Checks that
  // remember their answers make the run's digest and policy meanwhile on the executor, for the
  // summary that follows.
  virtual base::Status writing(const WorkflowRun& run,
                               const std::function<base::Status()>& write) const {
    (void)run;
    return write();
  }

 private:
  base::Executor& executor_;
};

// SHA-256 hex of the run's compact text: the candidate digest of a sound run.
std::string run_digest(const WorkflowRun& run);

}  // namespace tallyport::workflow
