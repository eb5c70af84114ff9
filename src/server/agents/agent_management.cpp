/*
 * Lists, creates and updates agent identities, each held as a `users` row joined to an `agents`
 * row by the same id. The two writers follow one path: open an immediate transaction, test the
 * limits and names, seal the provider key, write both tables, bump the catalogue revision, append
 * the audit row and commit last. An early return leaves before the commit, so the parts are stored
 * together or not at all. An update also raises the agent's configuration revision and fails its
 * open jobs, because a job is tied to the revision it was asked under.
 */
#include "server/agents/agent_management.h"

#include "base/digest.h"
#include "base/text.h"
#include "base/uuid.h"
#include "server/accounts/authentication.h"
#include "server/accounts/members.h"
#include "server/agents/agent_jobs.h"
#include "server/agents/agent_records.h"
#include "server/agents/agent_revocation.h"
#include "server/store/accounts.h"
#include "server/store/audit.h"
#include "server/store/sql.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

// The `enabled` column takes 0 or 1; `AgentRow::from_row` rejects other values when the row is
// read back.
std::int64_t flag(bool value) { return value ? 1 : 0; }

// No key is a normal result here and passes through as none, while a failed seal becomes an
// internal error. The agent's id goes into the seal, so the caller must pass the id under which
// the row is stored.
ApiResult<std::optional<std::string>> sealed_key(ProviderKeyVault& keys, std::string_view agent_id,
                                                 const std::optional<std::string>& key) {
  if (!key) return std::optional<std::string>();
  auto sealed = keys.seal(agent_id, *key);
  if (!sealed) return ApiError::internal(sealed.error());
  return std::optional<std::string>(std::move(sealed).value());
}

}  // namespace

ApiResult<json::Value> list_agents_body(base::SqliteConnection& db, const api::User& caller) {
  // There is no filter on revocation or `enabled`, so revoked and disabled agents are listed too.
  // The columns must be `kAgentColumns`, since `from_row` reads them by position.
  TP_TRY_ASSIGN(auto query, sql::query(db, "SELECT " + std::string(kAgentColumns) +
                                               " FROM agents a JOIN users u ON u.id=a.user_id "
                                               "ORDER BY u.name,a.user_id"));
  const bool with_instructions = caller.role == api::TeamRole::admin;
  json::Value::Array agents;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(query));
    if (!row) break;
    // One unreadable row fails the whole list instead of being left out.
    TP_TRY_ASSIGN(const AgentRow agent, api::sql_or_internal(AgentRow::from_row(query)));
    agents.push_back(agent.to_json(with_instructions));
  }
  json::Value answer{json::Value::Object{}};
  answer.set("agents", std::move(agents));
  return answer;
}

ApiResult<json::Value> create_agent_body(base::SqliteConnection& db, ProviderKeyVault& keys,
                                         const api::User& caller, const api::AgentConfig& config,
                                         const base::Clock& clock) {
  // The write lock is taken before the count and the name test, so no other connection can add an
  // agent between these checks and the inserts.
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  // Disabled agents count towards the limit; only revoking one frees a place. With 49 active the
  // new one becomes the fiftieth, and with 50 the request is refused.
  TP_TRY_ASSIGN(const std::int64_t active,
                sql::integer(db,
                             "SELECT COUNT(*) FROM agents a JOIN users u ON u.id=a.user_id WHERE "
                             "u.revoked_at IS NULL"));
  if (active >= kMaxActiveAgents) {
    return ApiError{409, "agent_limit",
                    "The team already has 50 active agent identities. Revoke an unused agent "
                    "first."};
  }
  TP_TRY_ASSIGN(const bool taken, active_member_name_exists(db, config.name));
  if (taken) {
    return ApiError{409, "member_exists",
                    "This name already belongs to an active team member. Choose a distinct agent "
                    "name."};
  }
  const std::string now = base::now_rfc3339(clock);
  const std::string token = generate_access_token();
  // The kind decides both the account kind and, further down, whether the caller is given the
  // access token.
  const bool managed = config.kind == "managed";
  const api::User account{
      base::new_uuid(),
      config.name,
      api::TeamRole::viewer,
      managed ? api::AccountKind::managed_agent : api::AccountKind::external_agent,
      now,
      std::nullopt};
  // The account goes in first because the agent row refers to its id, and later reads join the two
  // tables.
  TP_TRY_STATUS(insert_user(db, account, token));
  TP_TRY_ASSIGN(const std::optional<std::string> key, sealed_key(keys, account.id, config.api_key));
  // The configuration revision starts at 1, and ?11 fills both timestamps, so a new agent has
  // equal creation and update times.
  TP_TRY_STATUS(sql::execute(
      db,
      "INSERT INTO agents(user_id,kind,enabled,description,endpoint,model,instructions,api_key,"
      "max_output_tokens,token_limit_field,config_revision,created_at,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,1,?11,?11)",
      account.id, config.kind, flag(config.enabled), config.description, config.endpoint,
      config.model, config.instructions, key, static_cast<std::int64_t>(config.max_output_tokens),
      config.token_limit_field, now));
  TP_TRY_STATUS(bump_agent_catalog_revision(db));
  // Read back through the same loader as other reads, so the answer shows what the tables hold,
  // including the name from `users`.
  TP_TRY_ASSIGN(const AgentRow agent, load_agent(db, account.id));
  json::Value details{json::Value::Object{}};
  details.set("agent_id", account.id);
  details.set("enabled", config.enabled);
  details.set("kind", config.kind);
  details.set("name", config.name);
  TP_TRY_STATUS(append_audit(db, std::nullopt, caller, api::AuditAction::agent_create, std::nullopt,
                             base::sha256_hex(account.id), std::move(details), clock));
  json::Value answer{json::Value::Object{}};
  answer.set("agent", agent.to_json(true));
  // A managed agent's account also gets a token through `insert_user`, but it is left out of the
  // answer. An external agent's token is returned here.
  if (!managed) answer.set("token", token);
  // The answer is complete before the commit, so an error while building it cannot leave an agent
  // behind that the caller was never told about.
  TP_TRY_STATUS(sql::commit(transaction));
  return answer;
}

ApiResult<json::Value> update_agent_body(base::SqliteConnection& db, ProviderKeyVault& keys,
                                         const api::User& caller, std::string_view agent_id,
                                         const api::AgentConfig& config, const base::Clock& clock) {
  TP_TRY_ASSIGN(auto transaction, sql::begin_immediate(db));
  TP_TRY_ASSIGN(const AgentRow stored, load_agent(db, agent_id));
  // Revocation is final for an identity, so this is tested before anything else in the new
  // configuration is considered.
  if (stored.revoked_at) {
    return ApiError::invalid_request(
        "Revoked agent identities cannot be re-enabled. Create a new identity.");
  }
  if (stored.kind != config.kind) {
    return ApiError::invalid_request(
        "An agent's kind cannot change. Create a separate agent identity.");
  }
  // The lookup runs only when the name differs by more than case. Changing "Scout" to "SCOUT"
  // skips it, as the agent's own active account already holds that name.
  if (base::unicode_lower(config.name) != base::unicode_lower(stored.name)) {
    TP_TRY_ASSIGN(const bool taken, active_member_name_exists(db, config.name));
    if (taken)
      return ApiError{409, "member_exists", "This name already belongs to an active member."};
  }
  const bool key_changed = config.api_key.has_value() || config.clear_api_key;
  // A saved key belongs with the URL it was entered for. Changing the URL while silently keeping
  // the key is refused; a new key or a removal in the same request lets the change through. Going
  // from no URL to some URL counts as a change too.
  if (stored.stored_api_key && !key_changed && config.endpoint != stored.endpoint) {
    return ApiError{422, "provider_key_action_required",
                    "To change the provider URL, enter a replacement key or remove the saved key."};
  }
  // Three outcomes: clearing gives none, a new key is sealed, and otherwise the stored text is
  // written back unchanged without being sealed again. Clearing is tested first, so it wins if
  // both are set.
  std::optional<std::string> key = stored.stored_api_key;
  if (config.clear_api_key) {
    key.reset();
  } else if (config.api_key) {
    TP_TRY_ASSIGN(key, sealed_key(keys, stored.user_id, config.api_key));
  }
  // The name lives on the account, not in `agents`, so it needs its own statement.
  TP_TRY_STATUS(
      sql::execute(db, "UPDATE users SET name=?1 WHERE id=?2", config.name, stored.user_id));
  // The revision rises on each update, even when the values are the same as before. A job queued
  // under revision 3 no longer matches once this makes it 4, and `recheck_agent_job` then refuses
  // it.
  TP_TRY_STATUS(sql::execute(
      db,
      "UPDATE agents SET enabled=?1,description=?2,endpoint=?3,model=?4,instructions=?5,"
      "api_key=?6,max_output_tokens=?7,token_limit_field=?8,config_revision=config_revision+1,"
      "updated_at=?9 WHERE user_id=?10",
      flag(config.enabled), config.description, config.endpoint, config.model, config.instructions,
      key, static_cast<std::int64_t>(config.max_output_tokens), config.token_limit_field,
      base::now_rfc3339(clock), stored.user_id));
  // Open jobs are failed in the same transaction as the new revision, so they do not wait for a
  // later claim or completion to find the mismatch.
  TP_TRY_STATUS(fail_open_jobs_of_agent(
      db, stored.user_id, "agent_reconfigured",
      "This agent's configuration changed. Review the current settings before retrying.", clock));
  TP_TRY_STATUS(bump_agent_catalog_revision(db));
  json::Value details{json::Value::Object{}};
  details.set("agent_id", stored.user_id);
  // `stored` was read before the update, hence the +1. The write lock held since then keeps the
  // sum equal to the stored revision.
  details.set("config_revision", json::Value::integer(stored.config_revision + 1));
  details.set("enabled", config.enabled);
  // The audit row tells that a key was given or cleared, without the key itself.
  details.set("key_changed", key_changed);
  details.set("name", config.name);
  TP_TRY_STATUS(append_audit(db, std::nullopt, caller, api::AuditAction::agent_update, std::nullopt,
                             base::sha256_hex(stored.user_id), std::move(details), clock));
  // Loaded again because `stored` still has the old values and the old revision.
  TP_TRY_ASSIGN(const AgentRow agent, load_agent(db, stored.user_id));
  json::Value answer{json::Value::Object{}};
  answer.set("agent", agent.to_json(true));
  TP_TRY_STATUS(sql::commit(transaction));
  return answer;
}

}  // namespace tallyport::server
