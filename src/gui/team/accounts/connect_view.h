#pragma once

// The sign-in view of the Team tab while no one is signed in (saved sign-ins, the connect form
// and the server start help) and the Account menu while someone is. Each draws from the team
// state and returns what was pressed; the apply functions carry it out after drawing.

#include <cstddef>
#include <optional>
#include <string>

#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

inline constexpr const char* kDefaultServerAddress = "http://127.0.0.1:4783";

// What the sign-in view was asked in one frame.
struct ConnectViewInput {
  std::optional<std::size_t> forget;   // "Forget" on a saved row
  std::optional<std::size_t> connect;  // "Connect" on a saved row
  bool load_credential = false;
  bool clear_token = false;
  bool connect_form = false;  // "Connect to team"
};

// Draws the view; the form's fields edit `server_address`, the state's token and its
// "remember" tick in place.
ConnectViewInput connect_view(TeamState& state, std::string& server_address, const Fonts& fonts,
                              float scale);
// Forget first, then a saved row's Connect, then the form's buttons.
void apply_connect_view(TeamState& state, std::string& server_address,
                        const ConnectViewInput& input, FileDialogs& dialogs);

// What the Account menu was asked in one frame.
struct AccountMenuInput {
  bool save_file = false;
  std::optional<bool> remember;  // the tick's new value
  bool refresh = false;
  bool switch_account = false;
  bool sign_out = false;
};

// The content of the Account menu; `idle` and `no_work_pending` as the Team tab computes them.
AccountMenuInput signin_switcher_menu(const TeamState& state, bool idle, bool no_work_pending);
void apply_account_menu(TeamState& state, const AccountMenuInput& input, FileDialogs& dialogs);

// "Load credential file": the chooser, then the file into the connect form.
void load_credential_file(TeamState& state, std::string& server_address, FileDialogs& dialogs);
// The chooser for a new credential file of `account`, then the file.
void save_credential_file(TeamState& state, const Account& account, FileDialogs& dialogs);

}  // namespace tallyport::gui
