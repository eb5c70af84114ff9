/*
 * Works out whether a workflow's run may be published, and keeps the answer's JSON text for reuse.
 * `evaluate_gate` takes the engine's policy result and adds blockers for a changed configuration,
 * unattributed decisions and kept indicators that have expired; both public gate functions rely on
 * it. The text form also learns between which times the answer stays the same, and stores the text
 * with that span and a key in the run's facts. A run of another analysis bypasses both the policy
 * and the stored text.
 */
#include "server/workflows/publication_gate.h"

#include "base/digest.h"
#include "base/parallel.h"
#include "model/json_record.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/revision_save.h"
#include "workflow/timestamps.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;
using workflow::GateBlocker;
using workflow::PublicationGate;

namespace {

constexpr std::size_t kBlockedMessages = 5;

// Both cases carry the same code; the messages differ in whether earlier decisions can carry over.
GateBlocker reanalysis_blocker(const SharedWorkflow& workflow) {
  if (run_read_otherwise(workflow)) {
    return {"reanalysis_required",
            "This saved run was prepared by an engine that read its sources otherwise. Prepare "
            "complete source snapshots to reanalyze it; decisions whose evidence is unchanged "
            "carry over, and the others require a new review.",
            std::nullopt};
  }
  return {"reanalysis_required",
          "This saved run uses a different workflow analysis version. Prepare complete source "
          "snapshots to reanalyze it; previous decisions remain available for reference and "
          "require a new review.",
          std::nullopt};
}

}  // namespace

namespace {

// The times around an evaluation's `now` between which the gate stays as it was evaluated: no
// kept indicator's expiry lies in [from, until).
struct GateUnchanged {
  // The latest expiry already reached, and the earliest still to come. With expiries at 10:00,
  // 12:00 and 15:00 and a `now` of 13:00, `from` is 12:00 and `until` 15:00. A side without an
  // expiry stays unset and sets no limit.
  std::optional<workflow::Instant> from;
  std::optional<workflow::Instant> until;
};

// The gate as of `now`; with `unchanged`, also for how long it holds.
ApiResult<std::optional<PublicationGate>> evaluate_gate(const SharedWorkflow& workflow,
                                                        workflow::Instant now,
                                                        GateUnchanged* unchanged) {
  if (!workflow.run()) return std::optional<PublicationGate>();
  const workflow::WorkflowRun& run = *workflow.run();
  // The engine's policy is not asked about such a run, so the pending count is made here and the
  // gate fails with a single blocker.
  if (!run_of_current_analysis(workflow)) {
    PublicationGate gate;
    gate.passed = false;
    gate.blockers.push_back(reanalysis_blocker(workflow));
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
  // Expiries are compared with the run's own time as well as with `now`: one at or before the
  // run's time adds no `expired_now` blocker below.
  auto as_of = workflow::parse_rfc3339(run.as_of);
  if (!as_of) return ApiError::internal(as_of.error());
  // Each decided indicator is looked at on the executor's threads; the blockers are then put in
  // indicator order.
  struct Examined {
    bool unattributed = false;
    bool unreadable = false;
    // The kept indicator's expiry, where it lies after the run's time.
    std::optional<workflow::Instant> until;
  };
  const auto& indicators = run.review.indicators;
  // One slot per indicator: a thread writes just the slot of its own index, so the workers need no
  // lock, and the loop afterwards can add blockers in a stable order.
  std::vector<Examined> examined(indicators.size());
  base::for_each_index(workflow.executor(), indicators.size(), 1024, [&](std::size_t i) {
    const model::Indicator& indicator = indicators[i];
    const model::DecisionState state = indicator.decision.state;
    if (state != model::DecisionState::keep && state != model::DecisionState::exclude) return;
    Examined& seen = examined[i];
    seen.unattributed = workflow.decision_actors.count(indicator.id) == 0;
    if (state != model::DecisionState::keep) return;
    auto lifecycle = run.lifecycle.find(indicator.id);
    // A kept indicator without a lifecycle entry has no expiry to examine; its attribution has
    // been noted already.
    if (lifecycle == run.lifecycle.end()) return;
    auto until = workflow::parse_rfc3339(lifecycle->second.valid_until);
    if (!until) {
      // The callback cannot return an error from the evaluation, so the failure is noted here and
      // raised by the loop below.
      seen.unreadable = true;
    } else if (*as_of < *until) {
      seen.until = *until;
    }
  });
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const model::Indicator& indicator = indicators[i];
    const Examined& seen = examined[i];
    if (seen.unattributed) {
      gate.blockers.push_back({"unattributed_decision",
                               "This decision has no authenticated reviewer. Review it again "
                               "before publishing.",
                               indicator.id});
    }
    if (seen.unreadable) return ApiError::internal();
    if (!seen.until) continue;
    const workflow::Instant until = *seen.until;
    // The moment of expiry itself counts as expired: at 12:00 exactly, an indicator valid until
    // 12:00 is blocked.
    if (!(now < until)) {
      gate.blockers.push_back({"expired_now",
                               "This kept indicator has expired since the run was prepared. "
                               "Prepare a current snapshot and review or renew it.",
                               indicator.id});
      // Of the expiries already passed the latest is kept, and in the other branch the earliest to
      // come, which narrows the span to the one around `now`.
      if (unchanged && (!unchanged->from || *unchanged->from < until)) unchanged->from = until;
    } else if (unchanged && (!unchanged->until || until < *unchanged->until)) {
      unchanged->until = until;
    }
  }
  // Set again over the engine's own result, because blockers may have been added since.
  gate.passed = gate.blockers.empty();
  return std::optional<PublicationGate>(std::move(gate));
}

workflow::Instant instant_now(const base::Clock& clock) {
  const base::Timestamp now = clock.now();
  return {now.seconds, now.nanos};
}

}  // namespace

ApiResult<std::optional<PublicationGate>> publication_gate(const SharedWorkflow& workflow,
                                                           const base::Clock& clock) {
  return evaluate_gate(workflow, instant_now(clock), nullptr);
}

ApiResult<SharedString> publication_gate_text(const SharedWorkflow& workflow,
                                              const base::Clock& clock) {
  static const SharedString kNone = std::make_shared<const std::string>("null");
  if (!workflow.run()) return kNone;
  const workflow::Instant now = instant_now(clock);
  // Answered before the stored facts are consulted, so this text is made anew on each call and not
  // kept.
  if (!run_of_current_analysis(workflow)) {
    auto gate = evaluate_gate(workflow, now, nullptr);
    if (!gate) return std::move(gate).error();
    return std::make_shared<const std::string>(model::to_value_compact(**gate));
  }
  // What the gate reads beyond the run and the time.
  const std::string key =
      base::sha256_hex(model::to_compact(workflow.config)) + workflow.actors_digest();
  {
    // The stored text is given again when the key matches and the time lies in its span, start
    // included and end excluded. A text made at 13:00 with bounds 12:00 and 15:00 serves 14:59,
    // but 15:00 needs a new evaluation, and so does 11:59 should the clock be set back.
    const RunFacts& facts = workflow.facts().run(workflow.run_digest());
    if (facts.gate_text && facts.gate_key == key &&
        (!facts.gate_from || !(now < *facts.gate_from)) &&
        (!facts.gate_until || now < *facts.gate_until)) {
      return facts.gate_text;
    }
  }
  GateUnchanged unchanged;
  auto gate = evaluate_gate(workflow, now, &unchanged);
  if (!gate) return std::move(gate).error();
  auto text = std::make_shared<const std::string>(model::to_value_compact(**gate));
  // The evaluation may have made room for other states; find this one again.
  RunFacts& facts = workflow.facts().run(workflow.run_digest());
  // Key, text and both bounds are replaced together, unset bounds included, so that no limit of an
  // earlier text remains beside the new one.
  facts.gate_key = key;
  facts.gate_text = text;
  facts.gate_from = unchanged.from;
  facts.gate_until = unchanged.until;
  return SharedString(std::move(text));
}

// A blocker would put its own text before the closing bracket, so the prefix matches just an empty
// list. The text "null" of a workflow without a run does not match either, and so does not pass.
bool gate_text_passes(std::string_view gate_text) {
  return gate_text.starts_with(R"({"blockers":[],)");
}

// Blockers keep the gate's order: the engine's, then the changed configuration, then those of
// single indicators. With seven blockers the last two are left out of the message.
ApiError publication_blocked(const PublicationGate& gate) {
  std::string message;
  for (std::size_t i = 0; i < gate.blockers.size() && i < kBlockedMessages; ++i) {
    if (i > 0) message += ' ';
    message += gate.blockers[i].message;
  }
  return {409, "publication_blocked", std::move(message)};
}

}  // namespace tallyport::server
