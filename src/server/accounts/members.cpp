/*
 * Carries out member administration on the users table: listing accounts and creating, revoking,
 * re-roling or re-keying them. A write checks the caller's access class first, then opens a
 * transaction that takes the write lock, reads the target, applies the rules, updates the row,
 * appends an audit row and commits. The order matters: rules that depend on stored rows are
 * checked under the lock, and the audit row shares the commit with the change it records. Leaving
 * early on an error or a refusal skips the commit. The name checks can also be called on their
 * own.
 */
#include "server/accounts/members.h"

#include <string>

#include "base/digest.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "server/accounts/authentication.h"
#include "server/agents/agent_revocation.h"
#include "server/store/accounts.h"
#include "server/store/audit.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

// Finds revoked accounts too, which lets a repeated revocation answer with the stored record
// instead of 404. The column list and its order match the query in list_users, whose rows go to
// read_user_row; keep them in step.
constexpr std::string_view kAnyUserById =
    "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE id=?1";
// For role and token changes, where a revoked account counts as not found.
constexpr std::string_view kActiveUserById =
    "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE id=?1 AND revoked_at IS "
    "NULL";

// Immediate mode takes SQLite's write lock at the start, not at the first write. With two
// administrators left, two requests that each remove one cannot both read a count of 2: the second
// can count only after the first has finished.
ApiResult<base::SqliteTransaction> begin_write(base::SqliteConnection& db) {
  return api::sql_or_internal(base::SqliteTransaction::begin(db, base::TransactionMode::immediate));
}

ApiResult<void> commit_write(base::SqliteTransaction& transaction) {
  return api::sql_or_internal(transaction.commit());
}

// The outer result is the query's own failure, answered as 500; an empty inner value means no row
// matched, answered as 404. `sql` must take the id as ?1.
ApiResult<api::User> find_user(base::SqliteConnection& db, std::string_view sql,
                               std::string_view id) {
  auto found = query_user_row(db, sql, id);
  if (!found) return ApiError::internal(found.error());
  if (!found->has_value()) return ApiError::not_found();
  return std::move(**found);
}

// Only people count: an agent identity holding the admin role can never stand in for the last
// person able to administer the team.
ApiResult<std::int64_t> active_human_admin_count(base::SqliteConnection& db) {
  return api::sql_or_internal(
      db.query_int64("SELECT COUNT(*) FROM users WHERE role='admin' AND revoked_at IS NULL AND "
                     "kind='human'"));
}

// The audit row of a member write: the administrator acts, no workflow, no revision, and the
// hash fingerprints the account as it stands after the change.
ApiResult<void> audit_member_change(base::SqliteConnection& db, const api::User& caller,
                                    api::AuditAction action, const api::User& account,
                                    json::Value details, const base::Clock& clock) {
  return append_audit(db, std::nullopt, caller, action, std::nullopt,
                      api::user_record_sha256(account), std::move(details), clock);
}

json::Value user_id_details(const api::User& account) {
  json::Value details{json::Value::Object{}};
  details.set("user_id", account.id);
  return details;
}

// The SQL must name the new value ?1 and the id ?2. The number of changed rows is not looked at;
// callers have already found the account in the same transaction.
ApiResult<void> run_update(base::SqliteConnection& db, std::string_view sql, std::string_view value,
                           std::string_view id) {
  auto update = db.prepare(sql);
  if (!update) return ApiError::internal(update.error());
  if (!update->bind_all(value, id)) return ApiError::internal();
  if (auto ran = update->run(); !ran) return ApiError::internal(ran.error());
  return {};
}

}  // namespace

ApiResult<void> validate_member_name(std::string_view name) {
  const ApiError refusal = ApiError::invalid_request(
      base::out_of_range_text("Names", 1, kMaxMemberNameBytes, "bytes without control characters"));
  // Length is measured before trimming, so a 199-byte name with two spaces around it is 201 bytes
  // and refused, although its trimmed form would fit. A name of white space alone trims to nothing
  // and is refused too.
  if (name.size() > kMaxMemberNameBytes || base::trim(name).empty()) return refusal;
  for (std::size_t at = 0; at < name.size();) {
    // Decodes whole code points, with utf8_next moving `at` forward. Testing single bytes would
    // not do: "É" is the bytes C3 89, and 0x89 lies in the refused range 0x7F to 0x9F although the
    // letter itself, U+00C9, does not.
    const char32_t cp = base::utf8_next(name, at);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return refusal;
  }
  return {};
}

ApiResult<bool> active_member_name_exists(base::SqliteConnection& db, std::string_view name) {
  const std::string key = base::unicode_lower(base::trim(name));
  // Names are compared here and not in SQL because SQLite's built-in lower() folds only ASCII by
  // default. The cost is a scan of the active accounts up to the first match. Both sides get the
  // same trimming and folding, so " ANN" matches "Ann".
  auto query = db.prepare("SELECT name FROM users WHERE revoked_at IS NULL");
  if (!query) return ApiError::internal(query.error());
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) return false;
    if (query->column_type(0) != base::SqliteType::text) return ApiError::internal();
    if (base::unicode_lower(base::trim(query->column_text(0))) == key) return true;
  }
}

ApiResult<json::Value> list_users(base::SqliteConnection& db, const api::User& caller) {
  if (auto allowed = require_access_class(caller, AccessClass::viewer); !allowed) {
    return std::move(allowed).error();
  }
  // The id breaks ties between accounts created at the same time, which keeps the order stable
  // from call to call.
  auto query = db.prepare(
      "SELECT id,name,role,created_at,revoked_at,kind FROM users ORDER BY created_at,id");
  if (!query) return ApiError::internal(query.error());
  json::Value::Array users;
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) break;
    auto user = read_user_row(*query);
    // One unreadable row fails the whole list; no partial answer is returned.
    if (!user) return ApiError::internal(user.error());
    users.push_back(api::user_answer(*user));
  }
  json::Value answer{json::Value::Object{}};
  answer.set("users", std::move(users));
  return answer;
}

ApiResult<api::CredentialResult> create_user(base::SqliteConnection& db, const api::User& caller,
                                             std::string_view name, api::TeamRole role,
                                             const base::Clock& clock) {
  if (auto allowed = require_access_class(caller, AccessClass::admin); !allowed) {
    return std::move(allowed).error();
  }
  // Checked on the name as given; the record below holds the trimmed form, so " Ann " is stored as
  // "Ann".
  if (auto valid = validate_member_name(name); !valid) return std::move(valid).error();
  // The token and record are made before the transaction; a refused create drops them unseen.
  api::CredentialResult result{
      generate_access_token(),
      api::User{base::new_uuid(), std::string(base::trim(name)), role, api::AccountKind::human,
                base::now_rfc3339(clock), std::nullopt}};
  const api::User& user = result.user;
  auto transaction = begin_write(db);
  if (!transaction) return std::move(transaction).error();
  // Runs under the write lock that the insert also uses, so two simultaneous requests for the same
  // name cannot both find it free. Revoked accounts are not compared, so their names can be used
  // again.
  auto exists = active_member_name_exists(db, user.name);
  if (!exists) return std::move(exists).error();
  if (*exists) return ApiError::member_exists();
  if (auto inserted = insert_user(db, user, result.token); !inserted) {
    return std::move(inserted).error();
  }
  // The audit details carry the name, role and id but not the token, which leaves this function
  // only in the result.
  json::Value details{json::Value::Object{}};
  details.set("name", user.name);
  details.set("role", model::as_text(user.role));
  details.set("user_id", user.id);
  if (auto audited = audit_member_change(db, caller, api::AuditAction::user_create, user,
                                         std::move(details), clock);
      !audited) {
    return std::move(audited).error();
  }
  if (auto committed = commit_write(*transaction); !committed) return std::move(committed).error();
  return result;
}

ApiResult<api::TeamUserResult> revoke_user(base::SqliteConnection& db, const api::User& caller,
                                           std::string_view id, const base::Clock& clock) {
  if (auto allowed = require_access_class(caller, AccessClass::revoke); !allowed) {
    return std::move(allowed).error();
  }
  auto transaction = begin_write(db);
  if (!transaction) return std::move(transaction).error();
  auto found = find_user(db, kAnyUserById, id);
  if (!found) return std::move(found).error();
  api::User account = std::move(*found);
  // Returns before anything is written: the first revocation time stays and no second audit row is
  // added.
  if (!account.active()) return api::TeamUserResult{std::move(account)};
  // The target is still active and so is part of the count. With a count of 1 it is the last one
  // and is kept; with 2, revoking it leaves one. Agents skip this test, as the count covers only
  // people.
  if (account.role == api::TeamRole::admin && account.kind == api::AccountKind::human) {
    auto admins = active_human_admin_count(db);
    if (!admins) return std::move(admins).error();
    if (*admins <= 1) return ApiError::last_admin();
  }
  // Set on the object first because the job clean-up, the update and the audit hash below all read
  // it from there.
  account.revoked_at = base::now_rfc3339(clock);
  // Called for accounts of every kind, inside the same transaction, so that a failure here also
  // stops the revocation.
  if (auto failed = fail_jobs_of_revoked_agent(db, account, clock); !failed) {
    return std::move(failed).error();
  }
  if (auto updated =
          run_update(db, "UPDATE users SET revoked_at=?1 WHERE id=?2", *account.revoked_at, id);
      !updated) {
    return std::move(updated).error();
  }
  if (auto audited = audit_member_change(db, caller, api::AuditAction::user_revoke, account,
                                         user_id_details(account), clock);
      !audited) {
    return std::move(audited).error();
  }
  if (auto committed = commit_write(*transaction); !committed) return std::move(committed).error();
  return api::TeamUserResult{std::move(account)};
}

ApiResult<api::TeamUserResult> change_user_role(base::SqliteConnection& db, const api::User& caller,
                                                std::string_view id, api::TeamRole role,
                                                const base::Clock& clock) {
  if (auto allowed = require_access_class(caller, AccessClass::admin); !allowed) {
    return std::move(allowed).error();
  }
  // Refused before the transaction opens, since the answer needs nothing from the database.
  if (id == caller.id) {
    return ApiError::invalid_request("Ask another administrator to change your own role.");
  }
  auto transaction = begin_write(db);
  if (!transaction) return std::move(transaction).error();
  auto found = find_user(db, kActiveUserById, id);
  if (!found) return std::move(found).error();
  api::User account = std::move(*found);
  if (account.kind != api::AccountKind::human) {
    return ApiError::invalid_request(
        "Agent identities cannot be promoted or changed into human accounts.");
  }
  // Asking for the role already held succeeds with no update and no audit row, even for the only
  // administrator.
  if (account.role == role) return api::TeamUserResult{std::move(account)};
  // The roles differ at this point, so an administrator here is being demoted. The count includes
  // the target and must be at least 2 to leave one. It is read afresh under the lock because the
  // caller's own record was read earlier and may be out of date.
  if (account.role == api::TeamRole::admin) {
    auto admins = active_human_admin_count(db);
    if (!admins) return std::move(admins).error();
    if (*admins < 2) return ApiError::invalid_request("Keep at least one active administrator.");
  }
  // Saved before the overwrite, as the audit details need both the old and the new role.
  const api::TeamRole previous = account.role;
  account.role = role;
  if (auto updated =
          run_update(db, "UPDATE users SET role=?1 WHERE id=?2", model::as_text(role), id);
      !updated) {
    return std::move(updated).error();
  }
  json::Value details{json::Value::Object{}};
  details.set("previous_role", model::as_text(previous));
  details.set("role", model::as_text(role));
  details.set("user_id", account.id);
  if (auto audited = audit_member_change(db, caller, api::AuditAction::user_change_role, account,
                                         std::move(details), clock);
      !audited) {
    return std::move(audited).error();
  }
  if (auto committed = commit_write(*transaction); !committed) return std::move(committed).error();
  return api::TeamUserResult{std::move(account)};
}

ApiResult<api::CredentialResult> rotate_access_token(base::SqliteConnection& db,
                                                     const api::User& caller, std::string_view id,
                                                     const base::Clock& clock) {
  if (auto allowed = require_access_class(caller, AccessClass::admin); !allowed) {
    return std::move(allowed).error();
  }
  if (id == caller.id) {
    return ApiError::invalid_request("Ask another administrator to reset your own token.");
  }
  auto transaction = begin_write(db);
  if (!transaction) return std::move(transaction).error();
  auto found = find_user(db, kActiveUserById, id);
  if (!found) return std::move(found).error();
  api::CredentialResult result{generate_access_token(), std::move(*found)};
  // Only managed agents are refused, so an external agent's token can be replaced here as well as
  // a person's. The token generated above is dropped unused on this path.
  if (result.user.kind == api::AccountKind::managed_agent) {
    return ApiError::invalid_request("Managed agents have no interactive access token.");
  }
  // Overwrites the stored hash in place, leaving nothing for the old token to match. The hash must
  // be the one authenticate_bearer computes, SHA-256 in hex of the bare token without its scheme,
  // or the new token would never be found.
  if (auto updated = run_update(db, "UPDATE users SET token_hash=?1 WHERE id=?2",
                                base::sha256_hex(result.token), id);
      !updated) {
    return std::move(updated).error();
  }
  if (auto audited = audit_member_change(db, caller, api::AuditAction::user_rotate_token,
                                         result.user, user_id_details(result.user), clock);
      !audited) {
    return std::move(audited).error();
  }
  if (auto committed = commit_write(*transaction); !committed) return std::move(committed).error();
  return result;
}

}  // namespace tallyport::server
