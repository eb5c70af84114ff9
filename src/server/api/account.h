#pragma once

// Team accounts: who may call the team server, with what role, and the answers that carry
// them. The access token is never part of a record; only its digest is stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::server::api {

// Ordered: a rule that admits a role admits every later one.
enum class TeamRole : std::uint8_t { feed_reader, viewer, reviewer, publisher, admin };
enum class AccountKind : std::uint8_t { human, managed_agent, external_agent };

}  // namespace tallyport::server::api

namespace tallyport::model {

template <>
struct EnumTexts<server::api::TeamRole> {
  static constexpr std::array<std::string_view, 5> texts = {"feed_reader", "viewer", "reviewer",
                                                            "publisher", "admin"};
};
static_assert(texts_cover_members<server::api::TeamRole>(),
              "every TeamRole member needs its text in EnumTexts<TeamRole>, in declaration order");
template <>
struct EnumTexts<server::api::AccountKind> {
  static constexpr std::array<std::string_view, 3> texts = {"human", "managed_agent",
                                                            "external_agent"};
};
static_assert(
    texts_cover_members<server::api::AccountKind>(),
    "every AccountKind member needs its text in EnumTexts<AccountKind>, in declaration order");

}  // namespace tallyport::model

namespace tallyport::server::api {

// How the clients name a role to people: the desktop, and the browser's copy, which a test
// holds to this.
std::string_view team_role_label(TeamRole role);

// One account. The declared order is the order of the compact record form that audit content
// hashes are taken over.
struct User {
  static constexpr std::string_view kRecordName = "User";
  std::string id;
  std::string name;
  TeamRole role = TeamRole::viewer;
  AccountKind kind = AccountKind::human;
  std::string created_at;
  std::optional<std::string> revoked_at;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("id"), s.id);
    v(model::required("name"), s.name);
    v(model::required("role"), s.role);
    v(model::required("kind"), s.kind);
    v(model::required("created_at"), s.created_at);
    v(model::nullable("revoked_at"), s.revoked_at);
  }

  // A row's six texts (revoked_at none when NULL); none when the role or kind text is not one
  // of the enumeration's, compared exactly.
  static std::optional<User> from_row_strings(std::string id, std::string name,
                                              std::string_view role, std::string created_at,
                                              std::optional<std::string> revoked_at,
                                              std::string_view kind);

  bool active() const { return !revoked_at.has_value(); }
  bool operator==(const User&) const = default;
};

// The answer form: an object whose keys come out in byte order.
base::json::Value user_answer(const User& user);
// The compact record form, members in declared order, revoked_at null while active.
std::string user_record_compact(const User& user);
// SHA-256 hex of the compact record form.
std::string user_record_sha256(const User& user);

// The answer of creating an account or replacing its token: the one place the token is shown.
struct CredentialResult {
  std::string token;
  User user;
};
base::json::Value credential_result_answer(const CredentialResult& result);

// The answer of revoking an account or changing its role.
struct TeamUserResult {
  User user;
};
base::json::Value team_user_result_answer(const TeamUserResult& result);

}  // namespace tallyport::server::api

// Compiled once, in account_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::User>;
}  // namespace tallyport::model
