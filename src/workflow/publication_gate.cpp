/*
 * Holds a run against its policy and gathers the reasons that stop publication, rather than ending
 * at the first. A parallel pass works out each decided indicator's fingerprint and validity into
 * arrays indexed like the review. A sequential pass then turns these into counters and blockers in
 * review order, and the run-wide checks append theirs last. A failed check, count, fingerprint or
 * time parse returns an error in place of a gate.
 */
#include "workflow/publication_gate.h"

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/text.h"
#include "workflow/candidate.h"
#include "workflow/fingerprints.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

GateBlocker indicator_blocker(const char* code, const char* message, const std::string& id) {
  return {code, message, id};
}

}  // namespace

base::Result<PublicationGate> evaluate_publication_policy(const WorkflowRun& run,
                                                          const RunChecks& checks) {
  TP_TRY_STATUS(checks.analysis(run));
  TP_TRY_ASSIGN(const CandidateCounts candidate, count_candidate(run, checks.executor()));
  const DecisionFingerprints fingerprints(run.workflow.sources,
                                          policy_context_digest(run.workflow));
  const WorkflowPolicy& policy = run.workflow.policy;
  const model::Profile& profile = run.workflow.profile;

  // Whether each decision still matches its fingerprint, and whether each kept indicator's
  // validity has ended, worked out on the executor's threads; only the outcome is kept, and a
  // fingerprint or a time that fails is made again in its turn below.
  enum Fingerprinted : char { matches, stale, failed };
  // Undecided indicators keep `matches`, but the loop below moves on before reading their slot.
  std::vector<Fingerprinted> fingerprinted(run.review.indicators.size(), matches);
  enum Validity : char { unread, live, ended };
  // For a kept indicator, `unread` means that its lifecycle was not found or that one of the two
  // times did not parse.
  std::vector<Validity> validity(run.review.indicators.size(), unread);
  const auto evaluated = parse_rfc3339(run.as_of);
  // Each call writes only the elements at its own index, so the threads need no lock.
  base::for_each_index(checks.executor(), run.review.indicators.size(), 256, [&](std::size_t i) {
    const model::Indicator& indicator = run.review.indicators[i];
    if (indicator.decision.state == model::DecisionState::needs_review) return;
    const auto fingerprint = fingerprints.of(indicator);
    if (!fingerprint) {
      fingerprinted[i] = failed;
    } else if (*fingerprint != indicator.decision.context_fingerprint) {
      fingerprinted[i] = stale;
    }
    if (indicator.decision.state != model::DecisionState::keep || !evaluated) return;
    const auto lifecycle = run.lifecycle.find(indicator.id);
    if (lifecycle == run.lifecycle.end()) return;
    const auto until = parse_rfc3339(lifecycle->second.valid_until);
    // The end is exclusive: with both times at 12:00:00 the indicator has ended, and at 11:59:59
    // it is live.
    if (until) validity[i] = *evaluated < *until ? live : ended;
  });

  PublicationGate gate;
  gate.kept = candidate.kept;
  gate.removals = candidate.removals;
  for (std::size_t i = 0; i < run.review.indicators.size(); ++i) {
    const model::Indicator& indicator = run.review.indicators[i];
    const model::ReviewDecision& decision = indicator.decision;
    if (decision.state == model::DecisionState::needs_review) {
      // Pending indicators are counted even where the profile does not make them blockers.
      ++gate.pending;
      if (profile.require_all_reviewed) {
        gate.blockers.push_back(indicator_blocker(
            "pending_review", "An explicit review decision is required", indicator.id));
      }
      continue;
    }
    // Made again to obtain the error itself. Returning it in this loop reports the first failure
    // in review order, whichever thread met one first.
    if (fingerprinted[i] == failed) return fingerprints.of(indicator).error();
    if (fingerprinted[i] == stale) {
      gate.blockers.push_back(indicator_blocker(
          "stale_decision", "Decision no longer matches its evidence and analysis policy",
          indicator.id));
    }
    if (decision.state != model::DecisionState::keep) continue;
    if (validity[i] == unread) {
      const Lifecycle& lifecycle = run.lifecycle.at(indicator.id);
      TP_TRY_ASSIGN(const Instant until, parse_rfc3339(lifecycle.valid_until));
      TP_TRY_ASSIGN(const Instant as_of, parse_rfc3339(run.as_of));
      if (!(as_of < until)) ++gate.expired;
    } else if (validity[i] == ended) {
      // Expiry only raises the counter; it adds no blocker of its own.
      ++gate.expired;
    }
    // A reason of nothing but white space counts as missing.
    if (base::trim(decision.reason).empty()) {
      bool warned = false;
      for (const auto& finding : indicator.findings) {
        warned |= finding.severity != model::Severity::info;
      }
      // The policy flag asks for a reason on every kept indicator, the profile flag only where a
      // finding is above info.
      if (policy.require_reason_for_kept || (profile.require_reason_for_warnings && warned)) {
        gate.blockers.push_back(indicator_blocker(
            "missing_reason", "Keeping this indicator requires an explanation", indicator.id));
      }
    }
  }
  if (policy.block_import_issues && !run.review.issues.empty()) {
    gate.blockers.push_back(
        {"import_issues",
         fmt::format("{} input records/candidates have diagnostics; correct the source before "
                     "publication",
                     run.review.issues.size()),
         std::nullopt});
  }
  if (candidate.kept == 0 && !policy.allow_empty) {
    gate.blockers.push_back(
        {"empty_release",
         "Active output is empty; allow_empty must be explicitly enabled to publish it",
         std::nullopt});
  }
  if (run.baseline && !run.baseline->indicators.empty()) {
    const std::uint64_t count = run.baseline->indicators.size();
    // Multiplying both sides avoids a rounded percentage. With a limit of 20 and 30 baseline
    // indicators, 6 removals give 600 > 600 and pass, while 7 give 700 > 600 and block.
    if (gate.removals * 100 > std::uint64_t{policy.max_removal_percent} * count) {
      gate.blockers.push_back(
          {"mass_removal",
           fmt::format("{} of {} baseline indicators would be removed, above the configured {}% "
                       "limit",
                       gate.removals, count, policy.max_removal_percent),
           std::nullopt});
    }
  }
  gate.passed = gate.blockers.empty();
  return gate;
}

}  // namespace tallyport::workflow
