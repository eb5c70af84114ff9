/*
 * Passes each SQLite step through api::sql_or_internal, so the API operations can return a storage
 * failure as it comes. The usual path is prepare, bind, step and then the column reads; the
 * templates in the header build on prepare, step and run.
 */
#include "server/store/sql.h"

namespace tallyport::server::sql {

using api::ApiResult;

ApiResult<base::SqliteStatement> prepare(base::SqliteConnection& db, std::string_view text) {
  return api::sql_or_internal(db.prepare_cached(text));
}

ApiResult<bool> step(base::SqliteStatement& statement) {
  return api::sql_or_internal(statement.step());
}

ApiResult<void> run(base::SqliteStatement& statement) {
  return api::sql_or_internal(statement.run());
}

ApiResult<std::int64_t> integer_at(const base::SqliteStatement& row, int column) {
  return api::sql_or_internal(row.integer_at(column));
}

// NULL comes back as an empty optional, which is a success and not an error.
ApiResult<std::optional<std::int64_t>> optional_integer_at(const base::SqliteStatement& row,
                                                           int column) {
  return api::sql_or_internal(row.optional_integer_at(column));
}

ApiResult<std::string> text_at(const base::SqliteStatement& row, int column) {
  return api::sql_or_internal(row.text_at(column));
}

ApiResult<std::optional<std::string>> optional_text_at(const base::SqliteStatement& row,
                                                       int column) {
  return api::sql_or_internal(row.optional_text_at(column));
}

// Immediate mode takes the write lock here, so a busy database shows at the begin and not at a
// later write.
ApiResult<base::SqliteTransaction> begin_immediate(base::SqliteConnection& db) {
  return api::sql_or_internal(base::SqliteTransaction::begin(db, base::TransactionMode::immediate));
}

ApiResult<void> commit(base::SqliteTransaction& transaction) {
  return api::sql_or_internal(transaction.commit());
}

}  // namespace tallyport::server::sql
