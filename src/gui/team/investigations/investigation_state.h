#pragma once

// The state of the shared investigations (shared_investigations.h): the list, an indicator's
// sightings, the shared review a finished request loaded for the workbench to take, the save in
// flight and the binding of the open local review to its shared investigation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/review.h"
#include "server/api/team_answers.h"
#include "service/review_file_save.h"

namespace tallyport::gui {

// The link of the open local review to its shared investigation: from the review file's sidecar,
// or from the shared review it was loaded from.
using ReviewBinding = service::ReviewBinding;
using TeamBinding = service::ReviewBinding;

struct InvestigationsState {
  std::optional<std::vector<server::api::InvestigationEntry>> list;  // none until loaded
  std::optional<std::vector<server::api::InvestigationSighting>> history;
  std::string history_indicator;
  std::optional<model::Review> loaded;
  std::int64_t loaded_revision = 0;
  std::optional<std::string> pending_share_id;
  std::optional<TeamBinding> team_binding;
};

}  // namespace tallyport::gui
