/*
 * Builds the path of a workflow, with its id encoded as one segment.
 */
#include "gui/team/http/team_call.h"

#include "gui/team/http/team_http.h"

namespace tallyport::gui {

std::string workflow_api_path(std::string_view workflow_id) {
  return "/api/workflows/" + encode_path_id(workflow_id);
}

}  // namespace tallyport::gui
