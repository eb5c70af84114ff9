#pragma once

// The state of Feeds & releases and of Audit history (feeds_view.h): the release list, the audit
// events shown, their scope and the cursor of the next page.

#include <cstdint>

#include "base/json/value.h"

namespace tallyport::gui {

struct FeedsState {
  base::json::Value releases_json;
  base::json::Value audit_json;
  bool audit_all_team = false;
  std::int64_t audit_next_after = 0;
};

}  // namespace tallyport::gui
