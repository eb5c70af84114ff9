#pragma once

// The Intelligence section of the Team tab: the shared reputation report the team server keeps
// for the current workflow, and the start of a new provider lookup for the indicators chosen in
// Investigations (or the first ones of the review) once the member has authorised sending them
// out. The results are advisory: nothing here changes decisions or feeds.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

inline constexpr std::size_t kIntelMaxIndicators = 100;

struct IntelInput {
  // The ids to submit, when "Run intel report" was pressed.
  std::optional<std::vector<std::string>> run;
  bool refresh = false;
  // A provider's source page to open.
  std::optional<std::string> open_source;
};

// Why a lookup of `count` indicators may not start now, in the member's words; none when it may.
std::optional<std::string> intel_block_reason(const TeamState& state, std::size_t count, bool idle,
                                              bool consent);
// Starts the lookup (POST …/enrichment) or sets the refusal as the status text.
void start_intel_report(TeamState& state, const std::vector<std::string>& ids, bool idle,
                        bool consent);
// The text ids of the first `count` indicators, in review order.
std::vector<std::string> collect_intel_ids(
    const std::vector<server::api::ReviewIndicator>& indicators, std::size_t count);

// Whether a provider's `source_url` is offered as a link: only https addresses.
bool intel_source_link(std::string_view source_url);

IntelInput intel_report_view(TeamState& state, const Fonts& fonts, bool idle);
// `open_in_browser` opens a page and gives the failure's text, if any.
void apply_intel_input(
    TeamState& state, const IntelInput& input, bool idle,
    const std::function<std::optional<std::string>(const std::string&)>& open_in_browser);

}  // namespace tallyport::gui
