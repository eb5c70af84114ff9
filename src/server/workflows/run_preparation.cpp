#include "server/workflows/run_preparation.h"

#include "server/workflows/revision_save.h"
#include "workflow/preparation.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                           std::string_view id, api::PrepareRequest body) {
  if (body.inputs.empty() || body.inputs.size() > kMaxPrepareInputs) {
    return ApiError::invalid_request("Provide 1\u2013200 configured source snapshots.");
  }
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        std::vector<model::SourceInput> inputs;
        inputs.reserve(body.inputs.size());
        for (auto& payload : body.inputs) {
          inputs.push_back(model::SourceInput::make(std::move(payload.name),
                                                    std::move(payload.content), payload.format));
        }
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
            *baseline ? &**baseline : nullptr, now, workflow.checks());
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
