#pragma once

// The shared investigation bar: browsing the team's shared investigations and opening one into
// the workbench, and sharing the workbench's review as a draft or for team review after an
// explicit confirmation. The answers are applied by the response dispatch.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>

#include "gui/fonts.h"
#include "gui/team/team_state.h"
#include "model/review.h"

namespace tallyport::gui {

// The confirmation a share button asks for, valid only for the review, sign-in and bound
// revision it was asked with.
struct SharedSaveConfirmation {
  std::string review_id;
  std::uint64_t generation = 0;
  std::int64_t expected_revision = 0;
  ImGuiID opener = 0;  // the button that asked, which a cancelled question focuses again
};

// What the bar reads of the workbench.
struct WorkbenchFacts {
  const model::Review* review = nullptr;
  bool unsaved = false;
  bool snapshot_open = false;  // a read-only published snapshot is shown
  bool store_at_hand = false;
  bool worker_running = false;  // the evidence loader or the analysis worker
};

// The revision the workbench review is bound to on this server, 0 when none.
std::int64_t bound_revision(const TeamState& state, const WorkbenchFacts& workbench);

struct SharedInvestigationsInput {
  bool browse = false;
  bool ask = false;          // "Share local review…" or "Save team revision…"
  ImGuiID asked_from = 0;    // that button
  std::optional<bool> save;  // true: submit for team review; false: save a draft
  bool cancel = false;
  std::optional<std::string> open;  // an investigation picked in the list
};

SharedInvestigationsInput show_shared_investigation_picker(
    const TeamState& state, const WorkbenchFacts& workbench,
    const std::optional<SharedSaveConfirmation>& confirmation, const Fonts& fonts);
void apply_shared_investigations(TeamState& state, const WorkbenchFacts& workbench,
                                 const SharedInvestigationsInput& input,
                                 std::optional<SharedSaveConfirmation>& confirmation);

}  // namespace tallyport::gui
