#include "server/investigations/shared_review_schema.h"

#include "server/store/schema_batch.h"

namespace tallyport::server {

base::Status create_shared_review_tables(base::SqliteConnection& db) {
  static const std::string kScript =
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS shared_reviews(id TEXT PRIMARY KEY, revision INTEGER NOT NULL, "
      "title TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS shared_review_versions(id TEXT NOT NULL REFERENCES "
      "shared_reviews(id), revision INTEGER NOT NULL, review_json TEXT NOT NULL, PRIMARY "
      "KEY(id,revision));"
      "CREATE TABLE IF NOT EXISTS shared_review_submissions(id TEXT NOT NULL, revision INTEGER "
      "NOT NULL, actor_id TEXT NOT NULL, submitted_at TEXT NOT NULL, PRIMARY KEY(id,revision), "
      "FOREIGN KEY(id,revision) REFERENCES shared_review_versions(id,revision));"
      "CREATE TABLE IF NOT EXISTS shared_sightings(indicator_id TEXT NOT NULL, id TEXT NOT NULL "
      "REFERENCES shared_reviews(id), revision INTEGER NOT NULL, decision TEXT NOT NULL, "
      "observations INTEGER NOT NULL, PRIMARY KEY(indicator_id,id,revision));"
      "COMMIT;";
  return run_schema_batch(db, kScript);
}

}  // namespace tallyport::server
