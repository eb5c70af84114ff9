/*
 * Turns a joined `agents` and `users` row into an `AgentRow`, writes it as JSON, and loads agents
 * and active accounts by id. The two loaders differ on purpose: `load_agent` also returns disabled
 * and revoked agents, so code that needs a usable one calls `ensure_agent_available` next, while
 * `load_active_user` hides revoked accounts itself.
 */
#include "server/agents/agent_records.h"

#include <limits>

#include "server/api/json_fields.h"
#include "server/store/accounts.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

// Reads by position, so the indexes 0 to 14 must follow the order of `kAgentColumns`. A column
// added in the middle of that list shifts those after it.
base::Result<AgentRow> AgentRow::from_row(const base::SqliteStatement& row) {
  AgentRow a;
  TP_TRY_ASSIGN(a.user_id, row.text_at(0));
  TP_TRY_ASSIGN(a.name, row.text_at(1));
  TP_TRY_ASSIGN(a.kind, row.text_at(2));
  TP_TRY_ASSIGN(const std::int64_t enabled, row.integer_at(3));
  // Stored values outside the expected range are reported as errors rather than coerced; a 2 is
  // not read as true.
  if (enabled != 0 && enabled != 1) {
    return base::Error("Stored agent flag is not 0 or 1", base::ErrorKind::internal);
  }
  a.enabled = enabled == 1;
  TP_TRY_ASSIGN(a.description, row.text_at(4));
  TP_TRY_ASSIGN(a.endpoint, row.optional_text_at(5));
  TP_TRY_ASSIGN(a.model, row.optional_text_at(6));
  TP_TRY_ASSIGN(a.instructions, row.text_at(7));
  TP_TRY_ASSIGN(a.stored_api_key, row.optional_text_at(8));
  TP_TRY_ASSIGN(const std::int64_t tokens, row.integer_at(9));
  // Tested before the cast, which would otherwise wrap: 4294967296 would become 0.
  if (tokens < 0 || tokens > std::numeric_limits<std::uint32_t>::max()) {
    return base::Error("Stored output limit is out of range", base::ErrorKind::internal);
  }
  a.max_output_tokens = static_cast<std::uint32_t>(tokens);
  TP_TRY_ASSIGN(a.token_limit_field, row.text_at(10));
  TP_TRY_ASSIGN(a.config_revision, row.integer_at(11));
  TP_TRY_ASSIGN(a.created_at, row.text_at(12));
  TP_TRY_ASSIGN(a.updated_at, row.text_at(13));
  TP_TRY_ASSIGN(a.revoked_at, row.optional_text_at(14));
  return a;
}

json::Value AgentRow::to_json(bool with_instructions) const {
  json::Value out{json::Value::Object{}};
  out.set("api_key_configured", stored_api_key.has_value());
  out.set("config_revision", json::Value::integer(config_revision));
  out.set("created_at", created_at);
  out.set("description", description);
  // A revoked agent is shown as disabled even if its own flag is still 1.
  out.set("enabled", enabled && !revoked_at);
  out.set("endpoint", api::text_or_null(endpoint));
  // `id` and `user_id` carry the same value, as an agent is identified by its account.
  out.set("id", user_id);
  if (with_instructions) out.set("instructions", instructions);
  out.set("kind", kind);
  out.set("max_output_tokens", json::Value(max_output_tokens));
  out.set("model", api::text_or_null(model));
  out.set("name", name);
  out.set("revoked_at", api::text_or_null(revoked_at));
  out.set("token_limit_field", token_limit_field);
  out.set("updated_at", updated_at);
  out.set("user_id", user_id);
  return out;
}

// The inner join means that an id without an agent row, or without an account, finds nothing.
api::ApiResult<AgentRow> load_agent(base::SqliteConnection& db, std::string_view agent_id) {
  TP_TRY_ASSIGN(auto query, sql::query(db,
                                       "SELECT " + std::string(kAgentColumns) +
                                           " FROM agents a JOIN users u ON u.id=a.user_id WHERE "
                                           "a.user_id=?1",
                                       agent_id));
  TP_TRY_ASSIGN(const bool found, sql::step(query));
  if (!found) return api::ApiError::not_found();
  return api::sql_or_internal(AgentRow::from_row(query));
}

api::ApiResult<void> ensure_agent_available(const AgentRow& agent) {
  if (agent.enabled && !agent.revoked_at) return {};
  return api::ApiError{409, "agent_unavailable", "This agent is disabled or no longer has access."};
}

// Two layers are unwrapped: a failed query is an internal error, while a query that found no
// active account is a 404.
api::ApiResult<api::User> load_active_user(base::SqliteConnection& db, std::string_view id) {
  auto found = query_user_row(db,
                              "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE "
                              "id=?1 AND revoked_at IS NULL",
                              id);
  if (!found) return api::ApiError::internal(found.error());
  if (!found->has_value()) return api::ApiError::not_found();
  return std::move(**found);
}

}  // namespace tallyport::server
