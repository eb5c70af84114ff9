#pragma once

// What the sign-in view and the Account menu carry out: connecting with a server address and a
// token, reconnecting from a saved sign-in, forgetting one, switching account and signing out.

#include <cstddef>
#include <string_view>

#include "gui/team/team_state.h"

namespace tallyport::gui {

// Starts a sign-in: checks the address and the token's form, resets the session and sends the
// login. Nothing happens while a request is in flight.
void connect_team(TeamState& state, std::string_view server_address, std::string_view token,
                  bool remember);

// Signs out on this computer: the member's saved sign-in is removed, the session reset.
void sign_out(TeamState& state);

// "Switch account": the session ends, the saved sign-ins stay.
void switch_account(TeamState& state);

// "Forget" on the saved sign-in at `index`.
void forget_signin(TeamState& state, std::size_t index);

// "Connect" on the saved sign-in at `index`: the address field takes its origin.
void connect_saved_signin(TeamState& state, std::size_t index, std::string& server_address);

// The Account menu's "Remember sign-in" tick changed to `remembered`.
void set_signin_remembered(TeamState& state, bool remembered);

// Whether nothing of the team would be lost by ending the session: idle, no staged snapshot, no
// one-time credential waiting, no open workflow setup.
bool no_team_work_pending(const TeamState& state);

}  // namespace tallyport::gui
