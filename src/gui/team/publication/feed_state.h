#pragma once

// The state of Feeds & releases and of Audit history (feeds_view.h): the release list, the audit
// events shown, their scope and the cursor of the next page.

#include <cstdint>
#include <optional>

#include "server/api/team_answers.h"

namespace tallyport::gui {

struct FeedsState {
  std::optional<server::api::ReleaseList> releases;  // none until loaded
  // The events loaded so far, the later pages appended to the first.
  std::optional<server::api::AuditPage> audit;
  bool audit_all_team = false;
  std::int64_t audit_next_after = 0;
};

}  // namespace tallyport::gui
