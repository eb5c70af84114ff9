#pragma once

// The workflows of the team: the list the workflow row chooses from, the workflow open in the
// Team tab with its detail as the server sent it, the revision-conflict flag, and the workflow
// setup form while it is open (workflow_row.h, workflow_setup.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/parallel.h"
#include "gui/focus/form_opening.h"
#include "server/api/team_answers.h"
#include "server/api/workflow_detail_answers.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::gui {

// A workflow configuration read from a file, with what the form shows of it.
struct ImportedWorkflowConfig {
  // Sent as read: the server checks the whole document.
  base::json::Value document;
  std::size_t source_count = 0;  // of its `sources`, when they are an array
};

// The create-workflow form while it is open.
struct WorkflowSetupForm {
  std::string id;  // fixed for the life of the form, so a retry posts the same workflow
  std::string name;
  std::string format = "text";
  std::string value_field = workflow::new_source_mapping().value_field;
  std::string type_field = workflow::new_source_mapping().type_field.value_or("");
  std::string fixed_kind;  // empty: the type comes from a column
  // A configuration read from a file; while present it replaces the choices above.
  std::optional<ImportedWorkflowConfig> imported_config;
  std::uint32_t ttl_days = workflow::WorkflowPolicy{}.ttl_days;
  std::uint8_t max_removal_percent = workflow::WorkflowPolicy{}.max_removal_percent;
  // Started as the form replaces the view (`new_workflow_setup_form`): its first field takes
  // the keyboard.
  Opening opening;
};

struct WorkflowState {
  // The workflows listed, or none before the list is loaded.
  const std::vector<server::api::WorkflowSummary>& listed() const {
    static const std::vector<server::api::WorkflowSummary> kNone;
    return list ? list->workflows : kNone;
  }

  std::string id;                                 // the open workflow; empty when none
  std::optional<server::api::WorkflowList> list;  // GET /api/workflows; none until loaded
  // GET /api/workflows/{id} or a change's answer, read as it is held: its head, and its run's
  // review with what the detail says of each indicator.
  server::api::WorkflowDetailHead detail;
  server::api::WorkflowRunReview run_review;
  // Ask for the list again at the next idle frame.
  bool refresh_list = false;
  // The server has a newer revision of the open workflow than the detail shown, made by
  // someone else.
  bool revision_conflict = false;
  // The newest revision of a workflow that the live sync saw while a request of the member's
  // own was in flight: the answer may be the one that brings it. Settled once that answer is
  // applied; what it did not bring raises the conflict then.
  struct SeenRevision {
    std::string workflow_id;
    std::int64_t revision = 0;
  };
  std::optional<SeenRevision> seen_while_busy;
  std::optional<WorkflowSetupForm> setup;
};

// Holds `detail` as the open workflow's detail: its head read from it, its review moved out of
// it; a null detail clears both. With an executor, the review's indicators are read, and the
// former ones taken apart, on its threads too.
inline void hold_workflow_detail(WorkflowState& workflow, base::json::Value detail,
                                 base::Executor* executor = nullptr) {
  workflow.detail = server::api::read_workflow_detail_head(detail);
  if (executor != nullptr) {
    base::destroy_in_parallel(workflow.run_review.indicators, *executor);
    workflow.run_review.drop_run_lists(*executor);
  }
  workflow.run_review = server::api::read_workflow_run_review(detail, executor);
}

}  // namespace tallyport::gui
