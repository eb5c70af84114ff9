#pragma once

// The documents of workflows, releases, feeds, deployments and collection as whole texts:
// one reader per document, which refuses anything but white space after the record, and
// the texts their files hold.

#include <string>
#include <string_view>

#include "base/json/error.h"
#include "model/json_record.h"
#include "workflow/records/feed_records.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::workflow {

using base::json::JsonResult;

JsonResult<WorkflowConfig> parse_workflow_config(std::string_view text);
JsonResult<WorkflowRun> parse_workflow_run(std::string_view text);
JsonResult<Release> parse_release(std::string_view text);
JsonResult<CollectionConfig> parse_collection_config(std::string_view bytes);
JsonResult<CollectionState> parse_collection_state(std::string_view bytes);
JsonResult<DeploymentPlan> parse_deployment_plan(std::string_view bytes);
JsonResult<DeploymentReceipt> parse_deployment_receipt(std::string_view bytes);
JsonResult<AppliedSnapshot> parse_applied_snapshot(std::string_view bytes);
JsonResult<PublishedFeed> parse_published_feed(std::string_view bytes);

// The pretty text of a document file followed by its one final line feed.
template <model::JsonRecord T>
std::string document_text(const T& record) {
  std::string out = model::to_pretty(record);
  out.push_back('\n');
  return out;
}

// Plans and receipts end at their closing brace: their bytes are what gets digested and
// compared, so no line feed follows.
std::string deployment_plan_text(const DeploymentPlan& plan);
std::string write_deployment_receipt(const DeploymentReceipt& receipt);

}  // namespace tallyport::workflow
