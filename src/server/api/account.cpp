/*
 * Turns accounts into labels, JSON and digests, and row texts back into accounts. The two result
 * answers are built by hand around user_answer, so an account has the same form in each.
 */
#include "server/api/account.h"

namespace tallyport::server::api {

std::string_view team_role_label(TeamRole role) {
  switch (role) {
    case TeamRole::admin:
      return "Administrator";
    case TeamRole::publisher:
      return "Publisher";
    case TeamRole::reviewer:
      return "Reviewer";
    case TeamRole::viewer:
      return "Viewer";
    // Listing every role without a default lets a compiler warn when one is added; a value outside
    // the enumeration also ends at the label below.
    case TeamRole::feed_reader:
      break;
  }
  return "Feed reader (integration)";
}

std::optional<User> User::from_row_strings(std::string id, std::string name, std::string_view role,
                                           std::string created_at,
                                           std::optional<std::string> revoked_at,
                                           std::string_view kind) {
  auto role_member = model::from_text<TeamRole>(role);
  auto kind_member = model::from_text<AccountKind>(kind);
  if (!role_member || !kind_member) return std::nullopt;
  // Filled by position, so the values follow the order of User's members, where kind stands before
  // created_at, and not the order of the parameters.
  return User{std::move(id), std::move(name),       *role_member,
              *kind_member,  std::move(created_at), std::move(revoked_at)};
}

base::json::Value user_answer(const User& user) { return model::to_json_value(user); }

std::string user_record_compact(const User& user) { return model::to_compact(user); }

std::string user_record_sha256(const User& user) { return model::compact_sha256(user); }

base::json::Value credential_result_answer(const CredentialResult& result) {
  base::json::Value out{base::json::Value::Object{}};
  out.set("token", result.token);
  out.set("user", user_answer(result.user));
  return out;
}

base::json::Value team_user_result_answer(const TeamUserResult& result) {
  base::json::Value out{base::json::Value::Object{}};
  out.set("user", user_answer(result.user));
  return out;
}

}  // namespace tallyport::server::api
