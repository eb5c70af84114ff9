#pragma once

// The state of shared reputation intelligence (intel_view.h): the stored answer, when to ask for
// it again while a lookup runs, how many indicators the first lookup offers, and the two consent
// ticks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/frame.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

struct IntelState {
  std::optional<server::api::IntelReport> report;  // none until loaded

  const std::vector<std::string>& providers() const {
    static const std::vector<std::string> kNone;
    return report ? report->providers : kNone;
  }
  const server::api::EnrichmentJob* job() const {
    return report && report->job ? &*report->job : nullptr;
  }
  bool job_running() const { return report && report->job_running(); }

  std::optional<Clock::time_point> next_poll;
  std::uint64_t lookup_count = 25;
  bool consent_selected = false;
  bool consent_indicator = false;
};

}  // namespace tallyport::gui
