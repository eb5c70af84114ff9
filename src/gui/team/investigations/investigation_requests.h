#pragma once

// The requests of the shared investigations strip: the list, saving the open review to the
// team, opening a shared review, and an indicator's sightings across them.

#include <string>

#include "base/json/value.h"
#include "gui/team/http/team_call.h"

namespace tallyport::gui {

// GET /api/investigations.
struct ListInvestigations {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/investigations: the saved revision binds the local review when it is the one that
// was being shared.
struct SaveInvestigation {
  base::json::Value body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/investigations/{id}: the review is checked and handed to the workbench.
struct OpenInvestigation {
  std::string id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/investigation-history/{indicator}: at most 100 sightings of the indicator.
struct LoadInvestigationHistory {
  std::string indicator_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

}  // namespace tallyport::gui
