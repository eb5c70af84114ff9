#include "server/agents/agent_revocation.h"

namespace tallyport::server {

namespace {

base::Status fail_open_jobs(base::SqliteConnection& db, std::string_view agent_id,
                            std::string_view code, std::string_view message,
                            const base::Clock& clock) {
  TP_TRY_ASSIGN(base::SqliteStatement update,
                db.prepare("UPDATE agent_jobs SET status='failed',updated_at=?1,finished_at=?1,"
                           "error_code=?2,error_message=?3,lease_expires_at=NULL WHERE "
                           "agent_id=?4 AND status IN ('queued','running')"));
  TP_TRY_STATUS(update.bind_all(base::now_rfc3339(clock), code, message, agent_id));
  return update.run();
}

}  // namespace

api::ApiResult<void> bump_agent_catalog_revision(base::SqliteConnection& db) {
  return api::sql_or_internal(
      db.execute("UPDATE agent_catalog SET revision=revision+1 WHERE id=1"));
}

api::ApiResult<void> fail_open_jobs_of_agent(base::SqliteConnection& db, std::string_view agent_id,
                                             std::string_view code, std::string_view message,
                                             const base::Clock& clock) {
  return api::sql_or_internal(fail_open_jobs(db, agent_id, code, message, clock));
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
