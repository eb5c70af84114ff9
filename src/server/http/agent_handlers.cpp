#include "server/http/agent_handlers.h"

#include "server/agents/agent_config.h"
#include "server/agents/agent_management.h"
#include "server/http/operation.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

api::ApiResult<api::AgentConfig> read_agent_config(const RequestParts& parts) {
  TP_TRY_ASSIGN(api::AgentConfig config,
                api::json_rejection(api::AgentConfig::deserialize(parts.body)));
  TP_TRY_STATUS(validate_agent_config(config));
  return config;
}

}  // namespace

PrepareJob list_agents(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts, [](base::SqliteConnection& db, const api::User& caller) {
      return list_agents_body(db, caller);
    });
  };
}

PrepareJob create_agent(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::AgentConfig config, read_agent_config(parts));
    return operation(state, parts,
                     [config = std::move(config), clock = state.clock](ServerStore& store,
                                                                       const api::User& caller) {
                       return create_agent_body(store.db, store.provider_keys, caller, config,
                                                *clock);
                     });
  };
}

PrepareJob update_agent(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    std::string id = parts.params.at(0);
    TP_TRY_ASSIGN(api::AgentConfig config, read_agent_config(parts));
    return operation(state, parts,
                     [id = std::move(id), config = std::move(config), clock = state.clock](
                         ServerStore& store, const api::User& caller) {
                       return update_agent_body(store.db, store.provider_keys, caller, id, config,
                                                *clock);
                     });
  };
}

}  // namespace tallyport::server::http
