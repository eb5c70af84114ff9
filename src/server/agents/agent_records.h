#pragma once

// Agent identities as every agent route, chat request and the runner read them: the record of
// one agent with its account's name and revocation, its `Agent` answer, and the loaders of an
// agent and of an active account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// Always selected from "agents a JOIN users u ON u.id=a.user_id".
inline constexpr std::string_view kAgentColumns =
    "a.user_id,u.name,a.kind,a.enabled,a.description,a.endpoint,a.model,a.instructions,"
    "a.api_key,a.max_output_tokens,a.token_limit_field,a.config_revision,a.created_at,"
    "a.updated_at,u.revoked_at";

struct AgentRow {
  std::string user_id;
  std::string name;
  std::string kind;  // "managed" or "external"
  bool enabled = false;
  std::string description;
  std::optional<std::string> endpoint;
  std::optional<std::string> model;
  std::string instructions;
  // The provider key as the table stores it (encrypted, or plain from an older server); only the
  // runner decrypts it, for its one request.
  std::optional<std::string> stored_api_key;
  std::uint32_t max_output_tokens = 0;
  std::string token_limit_field;
  std::int64_t config_revision = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> revoked_at;

  // The current row of a statement that selected `kAgentColumns`.
  static base::Result<AgentRow> from_row(const base::SqliteStatement& row);
  // The `Agent` answer; `instructions` only when asked for. The key is never written, only
  // whether one is stored.
  base::json::Value to_json(bool with_instructions) const;
};

// 404 for an id that is not an agent's (a person's id included); revoked and disabled agents
// are returned.
api::ApiResult<AgentRow> load_agent(base::SqliteConnection& db, std::string_view agent_id);

// 409 `agent_unavailable` unless enabled and not revoked.
api::ApiResult<void> ensure_agent_available(const AgentRow& agent);

// The account when it is active; 404 for a revoked or unknown one.
api::ApiResult<api::User> load_active_user(base::SqliteConnection& db, std::string_view id);

}  // namespace tallyport::server
