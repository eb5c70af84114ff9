#pragma once

// The requests of the workflow row and the workflow setup: the team's workflow list, one
// workflow's detail and the creation of a workflow; and the two steps every answer that changes
// or reloads the current workflow shares.

#include <string>

#include "base/json/value.h"
#include "gui/team/http/team_call.h"

namespace tallyport::gui {

// GET /api/workflows: the list is replaced.
struct ListWorkflows {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/workflows, then the current workflow (or, when it is gone, the first) is opened.
struct OpenWorkflowList {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/workflows/{id}: the detail is installed, keeping the selection.
struct LoadWorkflow {
  std::string workflow_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows with {"config": ...}: the new workflow opens and the list reloads.
struct CreateWorkflow {
  base::json::Value body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// Requests the current workflow's detail, when there is one.
void request_workflow_detail(TeamState& state);

// The first step of every answer that carries the current workflow's detail: the detail is
// installed (the selection kept when `keep_selection` and it is the same workflow), the last
// action's error cleared, a pending review focus taken and the graph asked for again.
void install_workflow_change(TeamState& state, base::json::Value detail, bool keep_selection);
// The last step: what the section shown needs next (intelligence, releases or the member list),
// when no request is in flight.
void follow_workflow_change(TeamState& state);

}  // namespace tallyport::gui
