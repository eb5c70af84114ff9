/*
 * Runs one SQL script that puts the publication request table, its indexes and the new schema
 * version into a single transaction.
 */
#include "server/publication/publication_requests_schema.h"

#include "server/store/schema_batch.h"

namespace tallyport::server {

base::Status upgrade_publication_requests_schema(base::SqliteConnection& db) {
  // IF NOT EXISTS lets the script run where these objects are already present, but it does not
  // alter an existing table. The uniqueness over workflow, requester and revision means that a
  // rejected or outdated row still occupies its revision, so the same person can file again only
  // at another one.
  static const std::string kScript = R"sql(BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS publication_requests(
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  workflow_id TEXT NOT NULL REFERENCES workflows(id),
  requester_id TEXT NOT NULL REFERENCES users(id),
  requester_name TEXT NOT NULL,
  requested_at TEXT NOT NULL,
  requested_revision INTEGER NOT NULL,
  candidate_digest TEXT NOT NULL,
  note TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('pending','approved','rejected','outdated')),
  resolved_by TEXT REFERENCES users(id),
  resolver_name TEXT,
  resolved_at TEXT,
  resolution_note TEXT,
  release_id TEXT REFERENCES releases(id),
  UNIQUE(workflow_id,requester_id,requested_revision));
CREATE INDEX IF NOT EXISTS publication_request_workflow_idx ON publication_requests(workflow_id,sequence DESC);
CREATE UNIQUE INDEX IF NOT EXISTS publication_request_pending_idx ON publication_requests(workflow_id) WHERE status='pending';
PRAGMA user_version=6;
COMMIT;
)sql";
  return run_schema_batch(db, kScript, "Upgrade publication approval requests");
}

}  // namespace tallyport::server
