/*
 * Creates the first administrator of an empty team database and leaves its token in a credential
 * file. bootstrap_first_admin inserts the account and its audit row in one transaction, writes and
 * syncs the file, and commits last, so a stop in between can leave a file without an account but
 * no account without its file. The next start then finds that file in the way, and
 * create_credential_file replaces it only if is_leftover_credential_file recognises it.
 * first_admin_of_an_earlier_version reads the same file on a database that already has accounts,
 * to tell whether its token has the earlier form.
 */
#include "server/store/bootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json/writer.h"
#include "base/os_error.h"
#include "base/uuid.h"
#include "model/json_codec.h"
#include "server/api/access_token.h"
#include "server/api/account.h"
#include "server/store/accounts.h"
#include "server/store/audit.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

constexpr std::uint64_t kCredentialFileMaxBytes = 64 * 1024;

// The credential file as the bootstrap writes it; read back only to recognise a leftover.
struct CredentialFile {
  static constexpr std::string_view kRecordName = "CredentialFile";
  static constexpr bool kRefuseUnknown = true;
  std::uint32_t schema_version = 0;
  std::string token;
  api::User user;

  // These keys must stay the ones credential_text writes, or a leftover file would no longer be
  // recognised and would block the next start.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("schema_version"), s.schema_version);
    v(model::required("token"), s.token);
    v(model::required("user"), s.user);
  }
};

// Serves both to write the file and to check a leftover byte for byte, so a change of layout here
// makes files of the old layout count as foreign.
std::string credential_text(const std::string& token, const api::User& user) {
  json::Value file{json::Value::Object{}};
  file.set("schema_version", 1);
  file.set("token", token);
  file.set("user", api::user_answer(user));
  return json::to_pretty(file);
}

// Whether the file at `path` is a credential file of an interrupted first start: this very form,
// for the built-in administrator. Its token can authenticate nothing, because the caller only
// asks while the database holds no account at all.
bool is_leftover_credential_file(const std::filesystem::path& path) {
  auto text = base::read_regular_file(path, kCredentialFileMaxBytes);
  if (!text) return false;
  auto file = model::from_json_bytes<CredentialFile>(*text);
  if (!file) return false;
  const api::User& user = file->user;
  // The last test rebuilds the text from the parsed values and compares all of it, so a file that
  // someone edited, even by one added newline, is kept and refused.
  return file->schema_version == 1 && api::has_access_token_form(file->token) &&
         user.name == kBootstrapAdminName && user.role == api::TeamRole::admin &&
         user.kind == api::AccountKind::human && user.active() &&
         *text == credential_text(file->token, user);
}

// The four letters of the tokens that versions before the current prefix made.
constexpr std::string_view kEarlierTokenPrefix = "tlyp";

// Wants the current token length, the four letters, "_" at index 4 and hex digits of either case
// from index 5 to the end.
bool has_earlier_token_form(std::string_view token) {
  if (token.size() != api::kAccessTokenLength || !token.starts_with(kEarlierTokenPrefix) ||
      token[kEarlierTokenPrefix.size()] != '_') {
    return false;
  }
  return std::all_of(token.begin() + static_cast<std::ptrdiff_t>(kEarlierTokenPrefix.size()) + 1,
                     token.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// O_EXCL makes the open fail when anything is at the path, a symbolic link included, so an
// existing file is never written through. A recognised leftover is unlinked and the open tried
// once more, still exclusively: a file that appears in between is not overwritten.
base::Result<base::UniqueFd> create_credential_file(const std::filesystem::path& path) {
  auto create = [&] {
    return base::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  base::UniqueFd fd = create();
  if (!fd.valid() && errno == EEXIST && is_leftover_credential_file(path)) {
    if (::unlink(path.c_str()) == 0) fd = create();
  }
  if (!fd.valid() && errno == EEXIST)
    return base::existing_output_error(path, "the first administrator's token");
  if (!fd.valid()) {
    return base::os_error(errno)
        .context(base::path_text(path))
        .context("Create the bootstrap credential file; choose a new file path");
  }
  // The umask can take bits away from the mode given to open (0277 would leave 0400), so the exact
  // mode is set here.
  if (::fchmod(fd.get(), 0600) != 0) {
    // Kept before the unlink, which may change errno.
    const int code = errno;
    ::unlink(path.c_str());
    return base::os_error(code).context(
        "Create the bootstrap credential file; choose a new file path");
  }
  return fd;
}

// Loops because write may take only part of the bytes: if 60 of 100 are taken, the next round
// offers the other 40. Success means that fsync has succeeded too.
base::Status write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::os_error(errno);
    }
    // A write that takes nothing would repeat this loop without end, so it counts as an I/O error.
    if (wrote == 0) return base::os_error(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return base::os_error(errno);
  return base::Ok{};
}

}  // namespace

// A file or query that can't be read answers false, so a doubtful case only costs the notice and
// does not stop the start.
bool first_admin_of_an_earlier_version(base::SqliteConnection& db,
                                       const std::filesystem::path& credential_path) {
  auto text = base::read_regular_file(credential_path, kCredentialFileMaxBytes);
  if (!text) return false;
  auto file = model::from_json_bytes<CredentialFile>(*text);
  if (!file || !has_earlier_token_form(file->token)) return false;
  // The oldest bootstrap row names the first administrator; a credential file with another user id
  // belongs to some other database.
  auto first = db.prepare("SELECT actor_id FROM audit WHERE action=?1 ORDER BY id LIMIT 1");
  if (!first || !first->bind(1, model::as_text(api::AuditAction::user_bootstrap))) return false;
  auto row = first->step();
  return row && *row && first->column_text_view(0) == file->user.id;
}

base::Status bootstrap_first_admin(base::SqliteConnection& db,
                                   const std::filesystem::path& credential_path,
                                   const base::Clock& clock, std::ostream& out) {
  const std::string token = generate_access_token();
  const api::User admin{base::new_uuid(),         std::string(kBootstrapAdminName),
                        api::TeamRole::admin,     api::AccountKind::human,
                        base::now_rfc3339(clock), std::nullopt};

  // Takes the write lock before anything is inserted or any file is made.
  TP_TRY_ASSIGN(base::SqliteTransaction transaction,
                base::SqliteTransaction::begin(db, base::TransactionMode::immediate));
  if (!insert_user_row(db, admin, token)) {
    return base::Error("Create initial team administrator");
  }
  json::Value details{json::Value::Object{}};
  details.set("role", "admin");
  details.set("user_id", admin.id);
  const AuditEntry entry{std::nullopt, api::AuditAction::user_bootstrap, std::nullopt,
                         base::sha256_hex(admin.id), std::move(details)};
  // The administrator is the actor of its own creation. The account goes in first because
  // audit.actor_id refers to users(id).
  if (!insert_audit_row(db, admin, entry, clock)) {
    return base::Error("Record administrator creation");
  }
  // Made only after both inserts have succeeded, so their failure leaves no file to clean up.
  TP_TRY_ASSIGN(base::UniqueFd file, create_credential_file(credential_path));
  // The early return leaves the transaction uncommitted, so the account goes together with the
  // file.
  if (auto written = write_fully(file.get(), credential_text(token, admin)); !written) {
    ::unlink(credential_path.c_str());
    return std::move(written).error().context("Write bootstrap credentials");
  }
  if (auto committed = transaction.commit(); !committed) {
    (void)transaction.rollback();
    ::unlink(credential_path.c_str());
    return std::move(committed).error().context("Commit initial administrator");
  }
  out << "Initial administrator credentials saved to " << base::path_text(credential_path) << '\n';
  return base::Ok{};
}

}  // namespace tallyport::server
