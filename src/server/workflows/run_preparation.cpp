#include "server/workflows/run_preparation.h"

#include "base/json/writer.h"
#include "base/range_text.h"
#include "model/json_record.h"
#include "server/workflows/revision_save.h"
#include "workflow/preparation.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

bool input_count_allowed(std::size_t count) { return count >= 1 && count <= kMaxPrepareInputs; }

}  // namespace

PreparationAhead preparation_inputs(api::PrepareRequest& body) {
  PreparationAhead made;
  made.inputs.reserve(body.inputs.size());
  for (auto& payload : body.inputs) {
    made.inputs.push_back(model::SourceInput::make(std::move(payload.name),
                                                   std::move(payload.content), payload.format));
  }
  body.inputs.clear();
  return made;
}

namespace {

// Checks of a run prepared before the lock: a run just prepared as the memo's checks take it (its
// fresh analysis is the one that reproduces its evidence), its evidence digest kept to be
// remembered with the workflow's facts under the lock.
class AheadChecks final : public workflow::RunChecks {
 public:
  explicit AheadChecks(base::Executor& executor) : RunChecks(executor) {}

  base::Status prepared(const workflow::WorkflowRun& run) const override {
    if (!workflow::is_current_analysis_version(run)) return RunChecks::prepared(run);
    base::Status outcome = workflow::validate_workflow_run(run, executor());
    if (outcome) reproduced_ = workflow::analysis_evidence_digest(run, &executor());
    return outcome;
  }
  std::optional<std::string> reproduced_evidence() const { return reproduced_; }

 private:
  mutable std::optional<std::string> reproduced_;
};

// Whether `prepared` was made from the state `workflow` was loaded in.
bool made_from(const RunPreparedAhead& prepared, const SharedWorkflow& workflow) {
  if (prepared.revision != workflow.revision) return false;
  if (prepared.stored_state.has_value() != workflow.run().has_value()) return false;
  if (prepared.stored_state && prepared.stored_state != workflow.stored_state()) return false;
  return prepared.config_text == model::to_compact(workflow.config);
}

}  // namespace

PreparationBasis preparation_basis(base::SqliteConnection& db, WorkflowMemo* memo,
                                   std::string_view id, const api::PrepareRequest& body) {
  PreparationBasis basis;
  if (!input_count_allowed(body.inputs.size()) || body.as_of) return basis;
  // Only the columns before the run's text, which typeof() tells from a NULL without reading it.
  auto query =
      db.prepare("SELECT revision,config_json,typeof(run_json) FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, id)) return basis;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != base::SqliteType::integer ||
      query->column_int64(0) != body.expected_revision ||
      query->column_type(1) != base::SqliteType::text) {
    return basis;
  }
  auto config = workflow::parse_workflow_config(query->column_text_view(1));
  if (!config) return basis;
  basis.config = std::move(*config);
  basis.revision = query->column_int64(0);
  const std::string run_type(query->column_text_view(2));
  if (memo == nullptr || (run_type != "text" && run_type != "null")) return basis;
  const auto whole = [&]() -> bool {
    if (run_type == "text") {
      auto saved =
          db.prepare("SELECT updated_at FROM workflows INDEXED BY workflow_recent_idx WHERE id=?1");
      if (!saved || !saved->bind(1, id)) return false;
      auto saved_row = saved->step();
      if (!saved_row || !*saved_row || saved->column_type(0) != base::SqliteType::text) {
        return false;
      }
      basis.stored_state = stored_row_state(basis.revision, saved->column_text_view(0));
      basis.previous = memo->lend_run(id, *basis.stored_state);
      if (!basis.previous.run) return false;
    }
    auto newest = newest_release_id(db, basis.config->id);
    if (!newest) return false;
    if (*newest) {
      auto release = latest_release(db, basis.config->id);
      if (!release || !*release) return false;
      basis.baseline = std::move(**release);
    }
    basis.baseline_id = std::move(*newest);
    return true;
  };
  basis.whole = whole();
  if (!basis.whole) basis.previous = {};
  return basis;
}

void prepare_ahead(PreparationAhead& made, PreparationBasis basis, const base::Clock& clock,
                   base::Executor& executor) {
  if (!basis.config) return;
  // The sources are shared texts: the copy holds no second copy of the snapshots.
  made.analysis = workflow::analyse_snapshots(*basis.config, made.inputs, clock, executor);
  if (!basis.whole) return;
  made.baseline_id = std::move(basis.baseline_id);
  made.baseline = std::move(basis.baseline);
  // Given back under the lock, where a load may take the run itself again.
  made.previous = basis.previous;
  // An analysis that failed is answered under the lock.
  if (!made.analysis->review) return;
  const workflow::WorkflowRun* previous = basis.previous.run.get();
  const workflow::Release* baseline = *made.baseline ? &**made.baseline : nullptr;
  AheadChecks checks(executor);
  workflow::PreparedTimes times;
  auto run =
      workflow::prepare_workflow_run(*basis.config, made.inputs, previous, baseline,
                                     base::now_rfc3339(clock), checks, &*made.analysis, &times);
  if (!run) {
    // Made again under the lock, which answers the refusal; an analysis the run took is made
    // again there too.
    if (!made.analysis->review) made.analysis.reset();
    return;
  }
  made.analysis.reset();
  RunPreparedAhead prepared;
  prepared.revision = basis.revision;
  prepared.config_text = model::to_compact(*basis.config);
  prepared.stored_state = std::move(basis.stored_state);
  prepared.baseline_id = made.baseline_id;
  prepared.reproduced = checks.reproduced_evidence();
  // The texts hold the run's time at its evaluation time, its review's and its fresh decisions'
  // times, and three times in each new lifecycle; the end of their validity once in each. Where
  // the texts hold those times exactly so often, no other text can be taken for one of them.
  RunTextDraft pieces = RunTextDraft::render(*run, executor);
  if (auto places = pieces.find(json::quote(times.now.view()), json::quote(times.until.view()),
                                times.fresh_decisions.size() + 3 * times.new_lifecycles + 2,
                                times.new_lifecycles, executor)) {
    prepared.places = std::move(*places);
    auto joined = std::make_shared<std::string>();
    // Room for the next states, as the joined text keeps it.
    const std::size_t size = pieces.size(RunTextForm::compact);
    joined->reserve(size + size / 16);
    pieces.append(RunTextForm::compact, *joined);
    prepared.pieces = std::move(pieces);
    prepared.joined = std::move(joined);
  }
  prepared.run = std::move(*run);
  prepared.times = std::move(times);
  made.prepared = std::move(prepared);
}

ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                           std::string_view id, api::PrepareRequest body,
                                           PreparationAhead* ahead) {
  if (!input_count_allowed(ahead ? ahead->inputs.size() : body.inputs.size())) {
    return ApiError::invalid_request(
        base::out_of_range_text("The number of configured source snapshots", 1, kMaxPrepareInputs));
  }
  PreparationAhead own;
  if (ahead == nullptr) {
    own = preparation_inputs(body);
    ahead = &own;
  }
  // The run lent to the work ahead goes back under the lock, before the load takes it.
  ahead->previous = {};
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        std::vector<model::SourceInput> inputs = std::move(ahead->inputs);
        // The newest release the look before found is the newest still where its row is.
        bool baseline_as_looked = false;
        if (ahead->baseline) {
          auto newest = newest_release_id(ctx.db, workflow.config.id);
          if (!newest) return std::move(newest).error();
          baseline_as_looked = *newest == ahead->baseline_id;
        }
        auto baseline =
            baseline_as_looked
                ? ApiResult<std::optional<workflow::Release>>(std::move(*ahead->baseline))
                : latest_release(ctx.db, workflow.config.id);
        if (!baseline) return std::move(baseline).error();
        if (body.as_of) {
          return ApiError::invalid_request(
              "Shared workflows use the server's current UTC time. Omit as_of; historical "
              "evaluation is available in the local workflow CLI.");
        }
        const std::string now = base::now_rfc3339(ctx.clock);
        // The run made ahead, from this very state, made as of this time: the run that preparing
        // it here makes (its fresh ids aside, which are random either way).
        std::optional<RunPreparedAhead>& prepared = ahead->prepared;
        if (prepared && (!baseline_as_looked || !made_from(*prepared, workflow) ||
                         !workflow::retime_prepared_run(prepared->run, prepared->times, now))) {
          prepared.reset();
        }
        std::optional<workflow::WorkflowRun> run;
        if (prepared) {
          if (prepared->pieces) {
            prepared->pieces->rewrite(prepared->places, json::quote(prepared->times.now.view()),
                                      json::quote(prepared->times.until.view()),
                                      prepared->joined.get());
          }
          if (prepared->reproduced) {
            workflow.facts().remember_reproduced(*prepared->reproduced, base::Ok{});
          }
          run = std::move(prepared->run);
        } else {
          auto made = workflow::prepare_workflow_run(
              workflow.config, std::move(inputs), workflow.run() ? &*workflow.run() : nullptr,
              *baseline ? &**baseline : nullptr, now, workflow.checks(),
              ahead->analysis ? &*ahead->analysis : nullptr);
          if (!made) return ApiError::invalid_request_fmt(made.error());
          run = std::move(*made);
        }
        // Only authors of keep or exclude decisions that carried over stay recorded.
        std::map<std::string, std::string> actors;
        for (const auto& indicator : run->review.indicators) {
          const model::DecisionState state = indicator.decision.state;
          if (state != model::DecisionState::keep && state != model::DecisionState::exclude) {
            continue;
          }
          auto author = workflow.decision_actors.find(indicator.id);
          if (author != workflow.decision_actors.end()) actors.emplace(*author);
        }
        if (prepared && prepared->pieces) {
          workflow.replace_run(std::move(*run), std::move(*prepared->pieces).publish(),
                               std::move(prepared->joined));
        } else {
          workflow.replace_run(std::move(*run));
        }
        workflow.decision_actors = std::move(actors);
        json::Value details{json::Value::Object{}};
        details.set("as_of", now);
        if (auto saved =
                save_workflow_revision(ctx.db, workflow, caller, api::AuditAction::workflow_prepare,
                                       std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

}  // namespace tallyport::server
