/*
 * Builds the POST calls that publish, submit, approve or reject a candidate, and applies their
 * answers to the team state. Each call() joins the stored ids into a path and encodes the stored
 * body. Each apply() installs the workflow from the answer first, then clears the drafts that are
 * finished with and sets the status line, and ends with follow_workflow_change. Publishing and
 * approving share open_release_history; the other two set no section themselves.
 */
#include "gui/team/publication/publication_requests.h"

#include <utility>

#include "gui/team/http/team_http.h"
#include "gui/team/publication/feed_requests.h"
#include "gui/team/team_state.h"
#include "gui/team/workflows/workflow_requests.h"

namespace tallyport::gui {

namespace {

// The action brings its own leading slash: "/approve" gives a path ending in
// "/publication-requests/", the encoded request id and "/approve".
std::string request_path(const std::string& workflow_id, const std::string& request_id,
                         std::string_view action) {
  return workflow_api_path(workflow_id) + "/publication-requests/" + encode_path_id(request_id) +
         std::string(action);
}

// A published release: the drafts of the step go and the release history opens.
void open_release_history(TeamState& state) {
  state.publication.note.clear();
  state.publication.rejection_request_id.clear();
  state.publication.rejection_reason.clear();
  state.workflow.refresh_list = true;
  state.status_text = "Release approved and published. The feed is available to integrations.";
  state.current_section = TeamSection::feeds_and_releases;
  request_releases(state);
}

}  // namespace

TeamCall PublishCandidate::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/publish", api_body(body)};
}

void PublishCandidate::apply(TeamState& state, TeamAnswer answer) const {
  // The answer arrives by value, so its content can be moved into the state; it must not be read
  // after this line.
  install_workflow_change(state, std::move(answer.value), true);
  open_release_history(state);
  follow_workflow_change(state);
}

TeamCall SubmitForApproval::call() const {
  return {"POST", workflow_api_path(workflow_id) + "/publication-requests", api_body(body)};
}

void SubmitForApproval::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), true);
  // Only the note was used up by this request. A rejection draft is left alone here.
  state.publication.note.clear();
  state.workflow.refresh_list = true;
  state.status_text =
      "Submitted for approval. A Publisher or Administrator can approve and publish this "
      "candidate. The current feed is unchanged.";
  follow_workflow_change(state);
}

TeamCall ApprovePublication::call() const {
  return {"POST", request_path(workflow_id, request_id, "/approve"), api_body(body)};
}

void ApprovePublication::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), true);
  open_release_history(state);
  follow_workflow_change(state);
}

TeamCall RejectPublication::call() const {
  return {"POST", request_path(workflow_id, request_id, "/reject"), api_body(body)};
}

void RejectPublication::apply(TeamState& state, TeamAnswer answer) const {
  install_workflow_change(state, std::move(answer.value), true);
  // The empty id also closes the rejection form, since publication_step draws it only while an id
  // is set.
  state.publication.rejection_request_id.clear();
  state.publication.rejection_reason.clear();
  state.workflow.refresh_list = true;
  state.status_text =
      "Request rejected. The requester can read your reason and submit a corrected candidate.";
  follow_workflow_change(state);
}

}  // namespace tallyport::gui
