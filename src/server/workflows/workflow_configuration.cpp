/*
 * Reads a workflow's detail, replaces its configuration, and reports whether its run stands ready
 * for publication. The two reads go through `read_workflow`; the change goes through
 * `write_workflow` with the caller's expected revision, and saves the new configuration as a
 * revision with an audit entry.
 */
#include "server/workflows/workflow_configuration.h"

#include "model/json_record.h"
#include "server/publication/publication_requests.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/revision_save.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

ApiResult<WorkflowDetail> get_workflow(WorkflowContext& ctx, std::string_view id) {
  return read_workflow<WorkflowDetail>(ctx, id, [&](SharedWorkflow& workflow) {
    return workflow_detail(ctx.db, workflow, ctx.clock);
  });
}

ApiResult<WorkflowDetail> configure_workflow(WorkflowContext& ctx, const api::User& caller,
                                             std::string_view id, const api::UpdateWorkflow& body) {
  // The id in the body must match the one the workflow is addressed by, since the whole
  // configuration, id included, is replaced below.
  if (body.config.id != id) return ApiError::invalid_request("The workflow ID is immutable.");
  if (auto valid = validate_shared_workflow_config(body.config); !valid) {
    return std::move(valid).error();
  }
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) -> ApiResult<WorkflowDetail> {
        // Only the configuration is replaced here; the run and the decision actors are left as
        // loaded, and the audit details note that a prepare is required.
        workflow.config = body.config;
        json::Value details{json::Value::Object{}};
        details.set("prepare_required", true);
        if (auto saved = save_workflow_revision(ctx.db, workflow, caller,
                                                api::AuditAction::workflow_configure,
                                                std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

ApiResult<json::Value> validate_workflow(WorkflowContext& ctx, std::string_view id) {
  return read_workflow<json::Value>(
      ctx, id, [&](SharedWorkflow& workflow) -> ApiResult<json::Value> {
        // Two layers: a failed result ends the request, while a successful one may still hold no
        // digest, which is answered as null. The gate and the publication request below follow the
        // same pattern.
        auto candidate = current_candidate_digest(workflow);
        if (!candidate) return std::move(candidate).error();
        auto gate = publication_gate(workflow, ctx.clock);
        if (!gate) return std::move(gate).error();
        auto request = latest_publication_request(ctx.db, workflow.config.id);
        if (!request) return std::move(request).error();
        const json::Value digest = *candidate ? json::Value(**candidate) : json::Value();
        json::Value answer{json::Value::Object{}};
        // Both members carry the same digest, so they are equal or both null.
        answer.set("candidate_digest", digest);
        answer.set("expected_digest", digest);
        answer.set("gate", *gate ? model::to_json_value(**gate) : json::Value());
        answer.set("publication_request",
                   *request ? serialize_publication_request(**request) : json::Value());
        answer.set("revision", json::Value::integer(workflow.revision));
        return answer;
      });
}

}  // namespace tallyport::server
