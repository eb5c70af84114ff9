#pragma once

// Step 3 of the shared review: whether the current candidate may be published, what blocks it,
// the workflow's latest publication request, and the one action the member's role allows
// (submit for approval; publish, approve or reject). Also the banner of the last failed action.

#include <optional>
#include <string>
#include <vector>

#include "gui/fonts.h"
#include "gui/team/review/team_action_gate.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The first check that stops the step's main action, as its text; none when it may be sent.
std::optional<std::string_view> publication_block(const TeamState& state, bool idle);

struct PublicationInput {
  std::optional<TeamRequest> action;
  bool open_feeds = false;
  std::optional<std::string> open_rejection;  // the request id
  bool cancel_rejection = false;
};

// Draws the step; the bound fields (note, confirmation, rejection reason) are edited in place.
PublicationInput publication_step(TeamState& state, const Fonts& fonts, float scale, bool idle);
void apply_publication_input(TeamState& state, const PublicationInput& input);

// "Last action could not finish" with the error and "Dismiss message"; true when dismissed.
bool action_error_banner(const Fonts& fonts, const std::string& error);

}  // namespace tallyport::gui
