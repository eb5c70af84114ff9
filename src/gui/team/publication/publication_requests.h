#pragma once

// The requests of the publication step: publishing the candidate, submitting it for approval,
// and approving or rejecting a publication request. Each answer is the workflow's new detail.

#include <string>

#include "gui/team/http/team_call.h"
#include "server/api/workflow_bodies.h"

namespace tallyport::gui {

// POST /api/workflows/{id}/publish; the release history opens.
struct PublishCandidate {
  std::string workflow_id;
  server::api::PublishRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/publication-requests.
struct SubmitForApproval {
  std::string workflow_id;
  server::api::PublishRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/publication-requests/{request}/approve; the release history opens.
struct ApprovePublication {
  std::string workflow_id;
  std::string request_id;
  server::api::PublishRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/workflows/{id}/publication-requests/{request}/reject.
struct RejectPublication {
  std::string workflow_id;
  std::string request_id;
  server::api::RejectRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

}  // namespace tallyport::gui
