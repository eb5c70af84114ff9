#include "server/workflows/run_preparation.h"

#include "server/workflows/revision_save.h"
#include "workflow/preparation.h"
#include "workflow/records/documents.h"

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

std::optional<workflow::WorkflowConfig> configuration_to_analyse(base::SqliteConnection& db,
                                                                 std::string_view id,
                                                                 const api::PrepareRequest& body) {
  if (!input_count_allowed(body.inputs.size()) || body.as_of) return std::nullopt;
  auto query = db.prepare("SELECT revision,config_json FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, id)) return std::nullopt;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != base::SqliteType::integer ||
      query->column_int64(0) != body.expected_revision ||
      query->column_type(1) != base::SqliteType::text) {
    return std::nullopt;
  }
  auto config = workflow::parse_workflow_config(query->column_text_view(1));
  if (!config) return std::nullopt;
  return std::move(*config);
}

void analyse_ahead(PreparationAhead& made, const workflow::WorkflowConfig& config,
                   const base::Clock& clock, base::Executor& executor) {
  // The sources are shared texts: the copy holds no second copy of the snapshots.
  made.analysis = workflow::analyse_snapshots(config, made.inputs, clock, executor);
}

ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                           std::string_view id, api::PrepareRequest body,
                                           PreparationAhead* ahead) {
  if (!input_count_allowed(ahead ? ahead->inputs.size() : body.inputs.size())) {
    return ApiError::invalid_request("Provide 1\u2013200 configured source snapshots.");
  }
  PreparationAhead own;
  if (ahead == nullptr) {
    own = preparation_inputs(body);
    ahead = &own;
  }
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        std::vector<model::SourceInput> inputs = std::move(ahead->inputs);
        auto baseline = latest_release(ctx.db, workflow.config.id);
        if (!baseline) return std::move(baseline).error();
        if (body.as_of) {
          return ApiError::invalid_request(
              "Shared workflows use the server's current UTC time. Omit as_of; historical "
              "evaluation is available in the local workflow CLI.");
        }
        const std::string now = base::now_rfc3339(ctx.clock);
        auto run = workflow::prepare_workflow_run(
            workflow.config, std::move(inputs), workflow.run() ? &*workflow.run() : nullptr,
            *baseline ? &**baseline : nullptr, now, workflow.checks(),
            ahead->analysis ? &*ahead->analysis : nullptr);
        if (!run) return ApiError::invalid_request_fmt(run.error());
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
        workflow.replace_run(std::move(*run));
        workflow.decision_actors = std::move(actors);
        json::Value details{json::Value::Object{}};
        details.set("as_of", now);
        if (auto saved = save_workflow_revision(ctx.db, workflow, caller, "workflow.prepare",
                                                std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

}  // namespace tallyport::server
