#include "history/history_database.h"

#include <system_error>

#include "base/os_error.h"

namespace tallyport::history {

namespace {

using base::Error;
using base::Result;
using base::SqliteConnection;
using base::Status;

Status apply_connection_settings(SqliteConnection& db) {
  TP_TRY_STATUS(db.set_pragma("foreign_keys", "ON"));
  TP_TRY_STATUS(db.set_pragma("trusted_schema", "OFF"));
  TP_TRY_STATUS(db.set_pragma("secure_delete", "ON"));
  TP_TRY_STATUS(db.set_busy_timeout(std::chrono::milliseconds(5000)));

  TP_TRY_ASSIGN(std::int64_t page_size, db.pragma_int64("page_size"));
  TP_TRY_ASSIGN(std::int64_t page_count, db.pragma_int64("page_count"));
  const std::int64_t cap = kHistoryMaxBytes / page_size;
  if (page_count > cap)
    return Error("Local history exceeds the 1 GiB database limit", base::ErrorKind::too_large);
  return db.set_pragma("max_page_count", cap);
}

Status initialise_blank(SqliteConnection& db) {
  TP_TRY_ASSIGN(
      std::int64_t own_objects,
      db.query_int64("SELECT COUNT(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'"));
  if (own_objects != 0) return Error("Refusing to initialize an unrelated history database");
  // Schema and identity in one transaction: a failure leaves the file blank for the next try.
  TP_TRY_ASSIGN(auto transaction,
                base::SqliteTransaction::begin(db, base::TransactionMode::deferred));
  TP_TRY_STATUS(db.execute(std::string(kHistorySchema)));
  TP_TRY_STATUS(db.set_pragma("application_id", kHistoryApplicationId));
  TP_TRY_STATUS(db.set_pragma("user_version", kHistoryUserVersion));
  return transaction.commit();
}

}  // namespace

Result<SqliteConnection> open_history(const std::filesystem::path& data_directory) {
  // An absolute path and no URI flag: SQLite may be built to read any name that starts with
  // "file:" as a URI, and an absolute path never does, so a data directory named "file:..."
  // stays a plain file name.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(data_directory / kHistoryFileName, error);
  if (error) return base::os_error(error.value());

  TP_TRY_ASSIGN(SqliteConnection db,
                SqliteConnection::open(path.string(), base::sqlite_open::kReadWrite |
                                                          base::sqlite_open::kCreate |
                                                          base::sqlite_open::kNoMutex));
  // Size before identity, so an oversized foreign file is reported as oversized.
  TP_TRY_STATUS(apply_connection_settings(db));

  TP_TRY_ASSIGN(std::int64_t user_version, db.pragma_int64("user_version"));
  TP_TRY_ASSIGN(std::int64_t application_id, db.pragma_int64("application_id"));
  if (user_version == 0 && application_id == 0) {
    TP_TRY_STATUS(initialise_blank(db));
  } else if (user_version != kHistoryUserVersion || application_id != kHistoryApplicationId) {
    return Error("Unsupported Tallyport history database");
  }
  return db;
}

}  // namespace tallyport::history
