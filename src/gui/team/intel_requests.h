#pragma once

// What the shared review asks of the team's reputation lookups and discussions: why a lookup
// cannot be requested now, the lookup request itself, and opening an indicator's discussion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/team/team_state.h"

namespace tallyport::gui {

// The first reason that keeps a lookup of `count` ids from being requested now, or none.
std::optional<std::string_view> intel_block_reason(const TeamState& state, std::size_t count,
                                                   bool idle, bool consent);

// Requests a lookup of `ids` (ascending byte order) when nothing blocks it; otherwise the
// reason becomes the status line. Consent is spent by the request.
void start_intel_report(TeamState& state, const std::vector<std::string>& ids, bool idle,
                        bool consent);

// Opens the Messages section on the indicator's discussion in the workflow's room.
void open_indicator_discussion(TeamState& state, const std::string& workflow_id,
                               const std::string& indicator_id);

}  // namespace tallyport::gui
