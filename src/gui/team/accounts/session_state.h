#pragma once

// The session of the team client: the server and token of the connection, the signed-in
// identity, and the saved sign-ins with what is known of the file and the secret store behind
// them. The views of the sign-in (connect_view.h, connection.h) and signins.h act on it.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/focus/form_opening.h"
#include "server/api/client_records.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

using Account = server::api::Account;

struct TeamSession {
  std::string server_url;      // normalised, no trailing "/"
  std::string session_server;  // server of the last connect
  std::string access_token;
  bool remember_signin = false;
  std::optional<server::api::TeamIdentity> identity;  // GET /api/me; none while signed out
  std::vector<Account> saved_signins;
  std::filesystem::path signins_path;
  bool signins_unreadable = false;
  // Keys (origin, user id) of the records the sign-ins file held when read or last written: the
  // secret-store entries that belong to it.
  std::set<std::pair<std::string, std::string>> signins_file_keys;
  // Saved sign-ins whose token the secret store could not give (unavailable or locked): kept,
  // shown as needing their token, and never deleted while the store is out of reach.
  std::set<std::pair<std::string, std::string>> signins_needing_token;
  // The last failure to save the sign-ins, kept for the sign-in views after the status line has
  // moved on (a failed "remember" at connect is followed at once by the workflow list).
  std::optional<std::string> signins_notice;
  // The sign-in view has just replaced the signed-in one (sign-out, another account): its first
  // control takes the keyboard.
  Opening signin_opening;

  bool signed_in() const { return identity.has_value(); }
};

}  // namespace tallyport::gui
