#pragma once

// The administrators' work on agent identities: the list every member reads, and the create and
// update of an agent with its account, its catalogue revision and its audit row. The caller
// holds the store lock and has checked the route's access class.

#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/agents/provider_keys.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::server {

inline constexpr std::int64_t kMaxActiveAgents = 50;

// {"agents": [Agent...]} by name, then id; instructions only for an administrator.
api::ApiResult<base::json::Value> list_agents_body(base::SqliteConnection& db,
                                                   const api::User& caller);

// `config` has passed `validate_agent_config`. {"agent", "token" for an external agent}.
api::ApiResult<base::json::Value> create_agent_body(base::SqliteConnection& db,
                                                    ProviderKeyVault& keys, const api::User& caller,
                                                    const api::AgentConfig& config,
                                                    const base::Clock& clock);

// The whole configuration replaces the stored one, but for a provider key that is neither given
// nor cleared. {"agent"}.
api::ApiResult<base::json::Value> update_agent_body(base::SqliteConnection& db,
                                                    ProviderKeyVault& keys, const api::User& caller,
                                                    std::string_view agent_id,
                                                    const api::AgentConfig& config,
                                                    const base::Clock& clock);

}  // namespace tallyport::server
