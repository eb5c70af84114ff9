#include "server/investigations/shared_review_schema.h"

#include "server/store/schema_batch.h"

namespace tallyport::server {

base::Status create_shared_review_tables(base::SqliteConnection& db) {
  // The totals row is filled from the stored versions once, when it is first made; from then
  // on the trigger adds each new version inside the transaction that stores it, so a save
  // reads two numbers instead of measuring every stored text.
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
      "CREATE TABLE IF NOT EXISTS shared_review_totals(id INTEGER PRIMARY KEY CHECK(id=1), "
      "versions INTEGER NOT NULL, bytes INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO shared_review_totals(id,versions,bytes) SELECT 1,COUNT(*),"
      "COALESCE(SUM(length(CAST(review_json AS BLOB))),0) FROM shared_review_versions WHERE NOT "
      "EXISTS(SELECT 1 FROM shared_review_totals);"
      "CREATE TRIGGER IF NOT EXISTS shared_review_totals_add AFTER INSERT ON "
      "shared_review_versions BEGIN UPDATE shared_review_totals SET versions=versions+1,"
      "bytes=bytes+length(CAST(NEW.review_json AS BLOB)) WHERE id=1; END;"
      "COMMIT;";
  return run_schema_batch(db, kScript);
}

}  // namespace tallyport::server
