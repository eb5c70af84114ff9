#pragma once

// Remembered team sign-ins: the list in the team state, the file "team-signins.json" in the data
// directory that keeps everything but the tokens, the tokens in the secret store, and the
// credential file a member saves to sign in elsewhere. Also the bounded UTF-8 file reader of the
// team views.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

inline constexpr std::string_view kSigninsFileName = "team-signins.json";
inline constexpr std::uint64_t kSigninsReadLimit = 524'288;
inline constexpr std::uint64_t kCredentialFileReadLimit = 65'536;
inline constexpr std::uint64_t kWorkflowConfigReadLimit = 4'194'304;
inline constexpr std::uint64_t kSnapshotFileReadLimit = 20'971'520;

// A whole UTF-8 file of at most `limit` bytes; the error's message is the text to show.
base::Result<std::string> read_input_file(const std::filesystem::path& path, std::uint64_t limit);

// Whether a sign-in may be kept: a user id, a token of the access-token form, and an origin
// that the server URL rule gives back unchanged.
bool is_valid_saved_signin(const Account& account);

// The sign-in record of an identity: `user` gives id, name and role where they are texts.
Account account_from_identity(std::string origin, const server::api::TeamMember& user,
                              std::string token, bool remembered);

// The index of the first record with this key, or none.
std::optional<std::size_t> find_saved_signin(const std::vector<Account>& list,
                                             std::string_view origin, std::string_view user_id);

// Replaces the first record with the account's key in place, or appends it. Does not save.
void upsert_saved_signin(TeamState& state, Account account);

// Removes the first record with this key; true when there was one, and `was_remembered` tells
// whether it was remembered.
bool remove_saved_signin(TeamState& state, std::string_view origin, std::string_view user_id,
                         bool* was_remembered = nullptr);

// The record of the signed-in identity, or none while signed out.
std::optional<Account> current_account(const TeamState& state);

// Reads the saved sign-ins at start: fills `saved_signins`, `signins_unreadable`,
// `signins_file_keys`, `signins_needing_token` and, for an unreadable file, `status_text`.
void load_saved_signins(TeamState& state, const std::filesystem::path& data_dir);

// Writes the remembered records (their tokens to the secret store, the rest to the file) and
// removes what is no longer remembered; false after a failure, with `status_text` saying why.
bool save_signins(TeamState& state);

// Records a successful sign-in: the identity's record is upserted and saved when it or its
// earlier copy is remembered.
void record_signin(TeamState& state, const server::api::TeamMember& user);

// Whether the record's token is waiting for a secret store that could not be reached.
bool signin_needs_token(const TeamState& state, const Account& account);

// The credential file of an account: pretty JSON, no final newline.
std::string credential_document(const Account& account);

// Creates the credential file at `path` (never replacing anything, mode 0600) and sets the
// status text; true on success.
bool write_credential_file(TeamState& state, const Account& account,
                           const std::filesystem::path& path);

// Reads a credential file into the connect form: `server_address` and the state's
// `access_token` change only when the file holds a valid token (and a valid origin, if any).
void read_credential_file(TeamState& state, std::string& server_address,
                          const std::filesystem::path& path);

}  // namespace tallyport::gui
