/*
 * Turns the bytes of stored documents into typed records, and deployment plans and receipts back
 * into text. Each reader only names its record type to the shared decoder and returns the record
 * or the JSON error, adding no checks of its own.
 */
#include "workflow/records/documents.h"

namespace tallyport::workflow {

// Every document is read from bytes: strings are checked as UTF-8 whatever the caller
// knows of the input.
JsonResult<WorkflowConfig> parse_workflow_config(std::string_view text) {
  return model::from_json_bytes<WorkflowConfig>(text);
}
JsonResult<WorkflowRun> parse_workflow_run(std::string_view text) {
  return model::from_json_bytes<WorkflowRun>(text);
}
JsonResult<Release> parse_release(std::string_view text) {
  return model::from_json_bytes<Release>(text);
}
JsonResult<CollectionConfig> parse_collection_config(std::string_view bytes) {
  return model::from_json_bytes<CollectionConfig>(bytes);
}
JsonResult<CollectionState> parse_collection_state(std::string_view bytes) {
  return model::from_json_bytes<CollectionState>(bytes);
}
// The digests in a plan are read as plain strings; comparing them with the content is left to the
// caller.
JsonResult<DeploymentPlan> parse_deployment_plan(std::string_view bytes) {
  return model::from_json_bytes<DeploymentPlan>(bytes);
}
JsonResult<DeploymentReceipt> parse_deployment_receipt(std::string_view bytes) {
  return model::from_json_bytes<DeploymentReceipt>(bytes);
}
JsonResult<AppliedSnapshot> parse_applied_snapshot(std::string_view bytes) {
  return model::from_json_bytes<AppliedSnapshot>(bytes);
}
JsonResult<PublishedFeed> parse_published_feed(std::string_view bytes) {
  return model::from_json_bytes<PublishedFeed>(bytes);
}

// Using document_text() here would append a byte and so change any digest taken of the plan's
// text.
std::string deployment_plan_text(const DeploymentPlan& plan) { return model::to_pretty(plan); }

std::string write_deployment_receipt(const DeploymentReceipt& receipt) {
  return model::to_pretty(receipt);
}

}  // namespace tallyport::workflow
