/*
 * Ends a revoked agent's work in two steps, the catalogue revision first and the open jobs second;
 * an error in the first returns before any job is touched.
 */
#include "server/agents/agent_revocation.h"

#include "server/agents/agent_jobs.h"

namespace tallyport::server {

api::ApiResult<void> bump_agent_catalog_revision(base::SqliteConnection& db) {
  // The schema allows this table only the row with id 1.
  return api::sql_or_internal(
      db.execute("UPDATE agent_catalog SET revision=revision+1 WHERE id=1"));
}

api::ApiResult<void> fail_jobs_of_revoked_agent(base::SqliteConnection& db,
                                                const api::User& account,
                                                const base::Clock& clock) {
  if (account.kind == api::AccountKind::human) return {};
  if (auto bumped = bump_agent_catalog_revision(db); !bumped) return bumped;
  return fail_open_jobs_of_agent(db, account.id, "agent_revoked",
                                 "This agent's access was revoked.", clock);
}

}  // namespace tallyport::server
