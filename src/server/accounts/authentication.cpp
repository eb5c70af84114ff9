/*
 * Turns a bearer header into an account, then decides whether that account may use a class of
 * operation. Authentication goes from checks on the text, to a hash of the token, to a lookup by
 * that hash. The access check takes the resulting account and applies one rule for people, who are
 * judged by role, and another for external agents, whose role is not looked at. No state is kept
 * between calls, and storing a new account opens no transaction here.
 */
#include "server/accounts/authentication.h"

#include "base/digest.h"
#include "server/api/access_token.h"
#include "server/store/accounts.h"

namespace tallyport::server {

namespace {

// Visible ASCII or a tab.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// Compares the enumerators' numbers, so it holds only while TeamRole's values rise with authority.
// Reordering that enum would change who is admitted.
bool at_least(api::TeamRole role, api::TeamRole lowest) {
  return static_cast<int>(role) >= static_cast<int>(lowest);
}

bool admits_person(AccessClass access, api::TeamRole role) {
  switch (access) {
    case AccessClass::any_caller:
    case AccessClass::discovery:
    case AccessClass::feed_reader:
      return true;
    case AccessClass::viewer:
      return at_least(role, api::TeamRole::viewer);
    case AccessClass::reviewer:
      return at_least(role, api::TeamRole::reviewer);
    case AccessClass::publisher:
      return at_least(role, api::TeamRole::publisher);
    case AccessClass::admin:
    case AccessClass::revoke:
      // An exact match, unlike the ranked classes above: no other role passes, whatever its
      // number.
      return role == api::TeamRole::admin;
    case AccessClass::external_agent:
      break;
  }
  // With no default case, a class missing from the switch ends here and is refused.
  return false;
}

bool admits_external_agent(AccessClass access) {
  switch (access) {
    case AccessClass::any_caller:
    case AccessClass::discovery:
    case AccessClass::external_agent:
      return true;
    case AccessClass::viewer:
    // Feed downloads are open to people of any role but closed to external agents.
    case AccessClass::feed_reader:
    case AccessClass::reviewer:
    case AccessClass::publisher:
    case AccessClass::admin:
    case AccessClass::revoke:
      break;
  }
  return false;
}

}  // namespace

api::ApiResult<api::User> authenticate_bearer(base::SqliteConnection& db,
                                              std::optional<std::string_view> authorization) {
  // The form is checked before any database work, so malformed credentials cost nothing.
  if (!authorization || authorization->empty() || !is_header_text(*authorization) ||
      authorization->size() != api::kBearerScheme.size() + api::kAccessTokenLength ||
      authorization->substr(0, api::kBearerScheme.size()) != api::kBearerScheme) {
    return api::ApiError::unauthorized();
  }
  // The total length was matched above, so this leaves exactly kAccessTokenLength bytes.
  const std::string_view token = authorization->substr(api::kBearerScheme.size());
  if (!api::has_access_token_form(token)) return api::ApiError::unauthorized();
  // Two layers come back: an outer error means the query failed and answers 500, while an empty
  // inner value means no account matched and answers 401.
  auto found = authenticated_user_row(db, base::sha256_hex(token));
  if (!found) return api::ApiError::internal(found.error());
  if (!found->has_value()) return api::ApiError::unauthorized();
  return std::move(**found);
}

api::ApiResult<void> require_access_class(const api::User& account, AccessClass access) {
  // Starts as a refusal, so an account kind that no case admits gets 403.
  bool admitted = false;
  switch (account.kind) {
    case api::AccountKind::human:
      admitted = admits_person(access, account.role);
      break;
    case api::AccountKind::external_agent:
      admitted = admits_external_agent(access);
      break;
    case api::AccountKind::managed_agent:
      // Managed agents act only through the server's own runner, never through the API.
      break;
  }
  if (!admitted) return api::ApiError::forbidden();
  return {};
}

api::ApiResult<void> insert_user(base::SqliteConnection& db, const api::User& user,
                                 std::string_view token) {
  return api::sql_or_internal(insert_user_row(db, user, token));
}

}  // namespace tallyport::server
