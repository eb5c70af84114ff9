/*
 * Moves remembered sign-ins between the list in memory, a JSON file without tokens and the secret
 * store. Loading reads the file, then asks the store for missing tokens; saving stores tokens
 * first, writes the file second and deletes stale store entries last. Records are matched by
 * origin and user id. Three pieces of session state link the two directions: the unreadable flag
 * blocks saving, the file keys tell which store entries may be deleted, and the needing-token set
 * protects entries that could not be read. Separate functions write and read a standalone
 * credential file.
 */
#include "gui/team/accounts/signins.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "gui/fonts.h"
#include "gui/team/http/team_http.h"
#include "server/api/access_token.h"
#include "service/document_files.h"

namespace tallyport::gui {
namespace {

using Key = std::pair<std::string, std::string>;

Key key_of(const Account& account) { return {account.origin, account.user_id}; }

// Gives an empty text for a non-object, an absent member or a member that is not a string, so
// callers handle one case instead of three.
std::string signin_text(const base::json::Value& value, std::string_view key) {
  if (!value.is_object()) return {};
  const base::json::Value* found = value.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

// A member or worker credential file: its token, and the server it is for when the file names
// one as text.
struct CredentialDocument {
  std::string token;
  std::optional<std::string> origin;
};

CredentialDocument read_credential_document(const base::json::Value& document) {
  CredentialDocument out;
  out.token = signin_text(document, "token");
  // A missing or non-text origin stays unset, which lets read_credential_file() leave the typed
  // server address alone.
  if (const base::json::Value* origin = document.is_object() ? document.find("origin") : nullptr;
      origin != nullptr && origin->is_string()) {
    out.origin = origin->as_string();
  }
  return out;
}

// Valid in every respect but the token, which the secret store could not give.
bool is_valid_but_token(const Account& account) {
  if (account.user_id.empty()) return false;
  // Keys are compared as exact text, so an origin that normalising would change is refused: it
  // would not match the session's normalised server_url.
  auto normalised = validate_server_url(account.origin, "");
  return normalised && *normalised == account.origin;
}

// The file keeps no token: the record's member is left out, which its reader takes as empty.
std::string signins_document_text(const std::vector<const Account*>& records) {
  std::string text;
  base::json::JsonWriter w(text, base::json::JsonWriter::Style::pretty);
  w.begin_array();
  // The pointers refer into saved_signins, so that list must not change until the text is built.
  for (const Account* account : records) {
    w.begin_object();
    w.key("origin");
    w.string(account->origin);
    w.key("user_id");
    w.string(account->user_id);
    w.key("name");
    w.string(account->name);
    w.key("role");
    w.string(account->role);
    w.key("remembered");
    w.boolean(true);
    w.end_object();
  }
  w.end_array();
  return text;
}

// Deleting a file that is already gone counts as success.
base::Status remove_signins_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::os_error(errno).context(fmt::format("Remove {}", base::path_text(path)));
}

bool save_failed(TeamState& state, const base::Error& error) {
  state.status_text = fmt::format("Could not update saved sign-ins: {}", error.to_string());
  state.session.signins_notice = state.status_text;
  return false;
}

}  // namespace

base::Result<std::string> read_input_file(const std::filesystem::path& path, std::uint64_t limit) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::Error(base::os_error(errno).to_string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::Error(base::os_error(errno).to_string());
  // Refuses an oversized file before the buffer is allocated; the size can still change while
  // reading, so the amount read is checked as well.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return base::Error(fmt::format("File exceeds the {}-byte limit.", limit));
  }
  std::string bytes;
  // One byte more than allowed makes an overrun visible: with a limit of 65,536 the buffer holds
  // 65,537, and filling it gives 65,537 > 65,536, an error, while exactly 65,536 bytes pass.
  bytes.resize(static_cast<std::size_t>(limit) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A read may return fewer bytes than asked for, so it repeats until end of file or a full
    // buffer; an interrupted read is retried.
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Error(base::os_error(errno).to_string());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return base::Error("File exceeds the input limit.");
  bytes.resize(filled);
  if (!base::is_valid_utf8(bytes)) return base::Error("Choose a UTF-8 text, CSV or JSON file.");
  return bytes;
}

bool is_valid_saved_signin(const Account& account) {
  return is_valid_but_token(account) && server::api::has_access_token_form(account.token);
}

Account account_from_identity(std::string origin, const server::api::TeamMember& user,
                              std::string token, bool remembered) {
  Account account;
  account.origin = std::move(origin);
  account.user_id = user.id;
  account.name = user.name;
  account.role = user.role;
  account.token = std::move(token);
  account.remembered = remembered;
  return account;
}

std::optional<std::size_t> find_saved_signin(const std::vector<Account>& list,
                                             std::string_view origin, std::string_view user_id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].origin == origin && list[i].user_id == user_id) return i;
  }
  return std::nullopt;
}

void upsert_saved_signin(TeamState& state, Account account) {
  if (auto found =
          find_saved_signin(state.session.saved_signins, account.origin, account.user_id)) {
    // A token now known answers the keyring's earlier silence.
    if (!account.token.empty()) state.session.signins_needing_token.erase(key_of(account));
    state.session.saved_signins[*found] = std::move(account);
  } else {
    state.session.saved_signins.push_back(std::move(account));
  }
}

bool remove_saved_signin(TeamState& state, std::string_view origin, std::string_view user_id,
                         bool* was_remembered) {
  auto found = find_saved_signin(state.session.saved_signins, origin, user_id);
  if (!found) return false;
  if (was_remembered != nullptr) *was_remembered = state.session.saved_signins[*found].remembered;
  // The key is taken from the record, so this must come before the erase.
  state.session.signins_needing_token.erase(key_of(state.session.saved_signins[*found]));
  state.session.saved_signins.erase(state.session.saved_signins.begin() +
                                    static_cast<std::ptrdiff_t>(*found));
  return true;
}

std::optional<Account> current_account(const TeamState& state) {
  if (!state.session.identity) return std::nullopt;
  const server::api::TeamMember& record = identity_user(state);
  bool remembered = false;
  if (auto found =
          find_saved_signin(state.session.saved_signins, state.session.server_url, record.id)) {
    // The flag comes from the saved copy, while the token comes from the session; without a saved
    // copy the account counts as not remembered.
    remembered = state.session.saved_signins[*found].remembered;
  }
  return account_from_identity(state.session.server_url, record, state.session.access_token,
                               remembered);
}

bool signin_needs_token(const TeamState& state, const Account& account) {
  return state.session.signins_needing_token.count(key_of(account)) != 0;
}

void load_saved_signins(TeamState& state, const std::filesystem::path& data_dir) {
  state.session.signins_path = data_dir / kSigninsFileName;
  struct stat info {};
  // Returning here leaves the list empty and the unreadable flag unset, so a later save is still
  // allowed.
  if (::stat(state.session.signins_path.c_str(), &info) != 0) return;
  auto text = read_input_file(state.session.signins_path, kSigninsReadLimit);
  base::Result<std::vector<Account>> records =
      text ? server::api::read_signins(*text) : base::Result<std::vector<Account>>(text.error());
  if (!records) {
    // Blocks save_signins(), which would otherwise replace a file whose contents were not
    // understood.
    state.session.signins_unreadable = true;
    state.status_text =
        fmt::format("Saved sign-ins could not be read. They have not been overwritten: {}",
                    records.error().to_string());
    return;
  }
  // Filled at the first record that needs the store and reused for the rest, so a file without
  // such records does not touch the keyring.
  std::optional<bool> store_available;
  for (Account& account : *records) {
    // Added before any filtering: a record skipped below still counts as held by the file, so the
    // next successful save tries to remove its store entry if it is not remembered.
    state.session.signins_file_keys.insert(key_of(account));
    want_glyphs(account.name);
    if (!account.remembered) continue;
    if (account.token.empty() && is_valid_but_token(account)) {
      SecretStore* store = state.services.secrets.get();
      if (!store_available) store_available = store != nullptr && store->check_available();
      auto token = *store_available
                       ? store->lookup(account.origin, account.user_id)
                       : base::Result<std::optional<std::string>>(base::Error("unavailable"));
      // Kept without a token; save_signins() later skips its store entry instead of overwriting it
      // with an empty text.
      if (!token) {
        state.session.signins_needing_token.insert(key_of(account));
        state.session.saved_signins.push_back(std::move(account));
        continue;
      }
      if (*token) account.token = std::move(**token);
    }
    if (is_valid_saved_signin(account)) state.session.saved_signins.push_back(std::move(account));
  }
}

bool save_signins(TeamState& state) {
  if (state.session.signins_unreadable) {
    state.status_text =
        "Saved sign-ins are unreadable. Back up or rename team-signins.json in the desktop data "
        "directory before saving again.";
    return false;
  }
  std::vector<const Account*> remembered;
  std::set<Key> keys;
  for (const Account& account : state.session.saved_signins) {
    // A repeated key is taken once, with the first remembered record winning: A, B, A becomes A,
    // B.
    if (account.remembered && keys.insert(key_of(account)).second) remembered.push_back(&account);
  }
  // With no keys from the file and nothing to remember, there are no store entries to write or
  // clean up, so this path works even without a keyring.
  const bool nothing_held = state.session.signins_file_keys.empty() && remembered.empty();
  if (nothing_held) {
    auto removed = remove_signins_file(state.session.signins_path);
    if (!removed) return save_failed(state, removed.error());
    return true;
  }
  // Nothing is written or deleted without the keyring: a token must never be left only in
  // memory while its record says it is remembered, nor dropped from a store we cannot see.
  SecretStore* store = state.services.secrets.get();
  if (store == nullptr) {
    return save_failed(state, base::Error("this desktop has no secret store for team tokens"));
  }
  if (auto available = store->check_available(); !available) {
    return save_failed(state, available.error());
  }
  if (!remembered.empty()) {
    for (const Account* account : remembered) {
      if (signin_needs_token(state, *account)) continue;  // its entry stays as it is
      // Tokens go first: if the second of two fails, the function returns before the file is
      // written, so the file gains no record whose token was not stored.
      auto stored = store->store(account->origin, account->user_id, account->token);
      if (!stored) return save_failed(state, stored.error());
    }
    auto written =
        service::write_document_text(state.session.signins_path, signins_document_text(remembered));
    if (!written) return save_failed(state, written.error());
  } else {
    auto removed = remove_signins_file(state.session.signins_path);
    if (!removed) return save_failed(state, removed.error());
  }
  // If the file held A and B and only A is still remembered, `keys` is {A} and just B's entry is
  // removed.
  for (const Key& old : state.session.signins_file_keys) {
    if (keys.count(old) != 0) continue;
    // The file no longer names it; a failure here leaves a stray entry, not a lost sign-in.
    (void)store->remove(old.first, old.second);
  }
  // Reached only once the file step succeeded; earlier failures keep the old keys, so a later save
  // can still clean up.
  state.session.signins_file_keys = std::move(keys);
  return true;
}

void record_signin(TeamState& state, const server::api::TeamMember& user) {
  Account account = account_from_identity(
      state.session.server_url, user, state.session.access_token, state.session.remember_signin);
  bool was_remembered = false;
  // Must be read before the upsert, which replaces the old record and its flag.
  if (auto found =
          find_saved_signin(state.session.saved_signins, account.origin, account.user_id)) {
    was_remembered = state.session.saved_signins[*found].remembered;
  }
  const bool remembered = account.remembered;
  upsert_saved_signin(state, std::move(account));
  // Both directions need a save: false to true adds the record, true to false removes it and its
  // stored token; false to false leaves disk and keyring alone. A failed save does not undo the
  // sign-in.
  if (was_remembered || remembered) save_signins(state);
}

std::string credential_document(const Account& account) {
  std::string text;
  base::json::JsonWriter w(text, base::json::JsonWriter::Style::pretty);
  w.begin_object();
  w.key("origin");
  w.string(account.origin);
  w.key("schema_version");
  w.u64(1);
  // Unlike the sign-ins file, this document holds the token itself, so read_credential_file()
  // needs no keyring.
  w.key("token");
  w.string(account.token);
  w.key("user");
  w.begin_object();
  w.key("id");
  w.string(account.user_id);
  w.key("name");
  w.string(account.name);
  w.key("role");
  w.string(account.role);
  w.end_object();
  w.end_object();
  return text;
}

bool write_credential_file(TeamState& state, const Account& account,
                           const std::filesystem::path& path) {
  auto written =
      base::write_new_file(path, credential_document(account), base::NewFile{"the credential"});
  if (!written) {
    state.status_text = written.error().to_string();
    return false;
  }
  state.status_text = fmt::format("Saved credential to {}. Protect this file like a password.",
                                  base::path_text(path));
  return true;
}

void read_credential_file(TeamState& state, std::string& server_address,
                          const std::filesystem::path& path) {
  auto text = read_input_file(path, kCredentialFileReadLimit);
  if (!text) {
    state.status_text = text.error().message();
    return;
  }
  auto document = base::json::parse_json_value(*text);
  if (!document) {
    state.status_text = "Not a valid credential JSON file.";
    return;
  }
  const CredentialDocument file = read_credential_document(*document);
  // Surrounding whitespace is dropped before the form check, and the trimmed text is what the
  // session receives.
  const std::string token(base::trim(file.token));
  if (!server::api::has_access_token_form(token)) {
    state.status_text = "Invalid access token in this file.";
    return;
  }
  std::optional<std::string> origin;
  if (file.origin) {
    auto normalised = validate_server_url(*file.origin, "");
    if (!normalised) {
      state.status_text = normalised.error().message();
      return;
    }
    origin = std::move(*normalised);
  }
  // Both assignments wait until the checks have passed, so a bad origin cannot leave a new token
  // paired with the old address.
  if (origin) server_address = std::move(*origin);
  state.session.access_token = token;
  state.status_text = "Credential loaded. Check the server address and click Connect.";
}

}  // namespace tallyport::gui
