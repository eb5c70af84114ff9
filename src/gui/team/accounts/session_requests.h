#pragma once

// The requests of the sign-in: the first GET /api/me of a connection, and "Refresh connection".

#include "gui/team/http/team_call.h"

namespace tallyport::gui {

// GET /api/me with a new token: a member who may use the workbench is signed in (and the
// sign-in recorded) and the workflow list opens; a feed-only or agent credential is refused.
struct SignIn {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/me again: the identity is replaced, the saved sign-in follows it, and the current
// workflow reloads when nothing of it would be lost (else the workflow list does).
struct RefreshIdentity {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

}  // namespace tallyport::gui
