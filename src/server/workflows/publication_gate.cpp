#include "server/workflows/publication_gate.h"

#include "server/workflows/analysis_currency.h"
#include "workflow/timestamps.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;
using workflow::GateBlocker;
using workflow::PublicationGate;

namespace {

constexpr std::size_t kBlockedMessages = 5;

GateBlocker reanalysis_blocker() {
  return {"reanalysis_required",
          "This saved run uses a different workflow analysis version. Prepare complete source "
          "snapshots to reanalyze it; previous decisions remain available for reference and "
          "require a new review.",
          std::nullopt};
}

}  // namespace

ApiResult<std::optional<PublicationGate>> publication_gate(const SharedWorkflow& workflow,
                                                           const base::Clock& clock) {
  if (!workflow.run()) return std::optional<PublicationGate>();
  const workflow::WorkflowRun& run = *workflow.run();
  if (!of_current_analysis(run)) {
    PublicationGate gate;
    gate.passed = false;
    gate.blockers.push_back(reanalysis_blocker());
    for (const auto& indicator : run.review.indicators) {
      if (indicator.decision.state == model::DecisionState::needs_review) ++gate.pending;
    }
    return std::optional<PublicationGate>(std::move(gate));
  }
  (void)workflow.run_digest();  // worked out once for the checks below and the later steps
  auto evaluated = workflow.checks().policy(run);
  if (!evaluated) return ApiError::invalid_request_fmt(evaluated.error());
  PublicationGate gate = std::move(*evaluated);
  if (!prepared_from_current_config(workflow)) {
    gate.blockers.push_back({"configuration_changed",
                             "The saved workflow configuration changed. Prepare its complete "
                             "source snapshots before publishing.",
                             std::nullopt});
  }
  auto as_of = workflow::parse_rfc3339(run.as_of);
  if (!as_of) return ApiError::internal();
  for (const auto& indicator : run.review.indicators) {
    const model::DecisionState state = indicator.decision.state;
    if (state != model::DecisionState::keep && state != model::DecisionState::exclude) continue;
    if (workflow.decision_actors.count(indicator.id) == 0) {
      gate.blockers.push_back({"unattributed_decision",
                               "This decision has no authenticated reviewer. Review it again "
                               "before publishing.",
                               indicator.id});
    }
    if (state != model::DecisionState::keep) continue;
    auto lifecycle = run.lifecycle.find(indicator.id);
    if (lifecycle == run.lifecycle.end()) continue;
    auto until = workflow::parse_rfc3339(lifecycle->second.valid_until);
    if (!until) return ApiError::internal();
    const base::Timestamp now = clock.now();
    if (*as_of < *until && !(workflow::Instant{now.seconds, now.nanos} < *until)) {
      gate.blockers.push_back({"expired_now",
                               "This kept indicator has expired since the run was prepared. "
                               "Prepare a current snapshot and review or renew it.",
                               indicator.id});
    }
  }
  gate.passed = gate.blockers.empty();
  return std::optional<PublicationGate>(std::move(gate));
}

ApiError publication_blocked(const PublicationGate& gate) {
  std::string message;
  for (std::size_t i = 0; i < gate.blockers.size() && i < kBlockedMessages; ++i) {
    if (i > 0) message += ' ';
    message += gate.blockers[i].message;
  }
  return {409, "publication_blocked", std::move(message)};
}

}  // namespace tallyport::server
