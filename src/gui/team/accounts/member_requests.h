#pragma once

// The requests of People & access: the member list, a new member, and the three confirmed
// actions on one member.

#include <string>

#include "gui/team/http/team_call.h"

namespace tallyport::gui {

// GET /api/users.
struct ListMembers {
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/users: its one-time credential is shown.
struct CreateMember {
  std::string name;
  std::string role;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/users/{id}/rotate: the new credential is shown, the old sign-in forgotten.
struct ResetMemberToken {
  std::string user_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// PUT /api/users/{id} with the new role.
struct ChangeMemberRole {
  std::string user_id;
  std::string role;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// DELETE /api/users/{id}.
struct RevokeMember {
  std::string user_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

void request_members(TeamState& state);

}  // namespace tallyport::gui
