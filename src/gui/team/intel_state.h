#pragma once

// The state of shared reputation intelligence (intel_view.h): the stored answer, when to ask for
// it again while a lookup runs, how many indicators the first lookup offers, and the two consent
// ticks.

#include <cstdint>
#include <optional>

#include "base/json/value.h"
#include "gui/frame.h"

namespace tallyport::gui {

struct IntelState {
  base::json::Value report_json;
  std::optional<Clock::time_point> next_poll;
  std::uint64_t lookup_count = 25;
  bool consent_selected = false;
  bool consent_indicator = false;
};

}  // namespace tallyport::gui
