#include "gui/team/http/team_call.h"

#include "base/url.h"

namespace tallyport::gui {

std::string workflow_api_path(std::string_view workflow_id) {
  return "/api/workflows/" + base::form_urlencode(workflow_id);
}

}  // namespace tallyport::gui
