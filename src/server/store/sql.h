#pragma once

// SQL steps of the API operations. The operations answer every storage failure with the one
// 500 of the server, so these wrappers turn SQLite's errors into it at the statement; a
// statement whose parameters do not match the values given is refused the same way.

#include <optional>
#include <string_view>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server::sql {

// From the connection's statement cache: the routes run the same few texts on every request.
api::ApiResult<base::SqliteStatement> prepare(base::SqliteConnection& db, std::string_view text);

// Prepares `text` and binds one value to each of its parameters, in order.
template <typename... Args>
api::ApiResult<base::SqliteStatement> query(base::SqliteConnection& db, std::string_view text,
                                            const Args&... args) {
  TP_TRY_ASSIGN(base::SqliteStatement statement, prepare(db, text));
  TP_TRY_STATUS(api::sql_or_internal(statement.bind_exactly(args...)));
  return statement;
}

// Rebinds a prepared statement for another run.
template <typename... Args>
api::ApiResult<void> rebind(base::SqliteStatement& statement, const Args&... args) {
  statement.reset();
  return api::sql_or_internal(statement.bind_exactly(args...));
}

// True when a row is ready.
api::ApiResult<bool> step(base::SqliteStatement& statement);
// Runs to the end, ignoring rows.
api::ApiResult<void> run(base::SqliteStatement& statement);

template <typename... Args>
api::ApiResult<void> execute(base::SqliteConnection& db, std::string_view text,
                             const Args&... args) {
  TP_TRY_ASSIGN(base::SqliteStatement statement, query(db, text, args...));
  return run(statement);
}

// The first column of the first row as an integer; a missing row or another type is 500.
template <typename... Args>
api::ApiResult<std::int64_t> integer(base::SqliteConnection& db, std::string_view text,
                                     const Args&... args) {
  TP_TRY_ASSIGN(base::SqliteStatement statement, query(db, text, args...));
  TP_TRY_ASSIGN(const bool row, step(statement));
  if (!row) return api::ApiError::internal();
  return api::sql_or_internal(statement.integer_at(0));
}

// Strict column reads of the current row.
api::ApiResult<std::int64_t> integer_at(const base::SqliteStatement& row, int column);
api::ApiResult<std::optional<std::int64_t>> optional_integer_at(const base::SqliteStatement& row,
                                                                int column);
api::ApiResult<std::string> text_at(const base::SqliteStatement& row, int column);
api::ApiResult<std::optional<std::string>> optional_text_at(const base::SqliteStatement& row,
                                                            int column);

// BEGIN IMMEDIATE; the transaction rolls back unless committed.
api::ApiResult<base::SqliteTransaction> begin_immediate(base::SqliteConnection& db);
api::ApiResult<void> commit(base::SqliteTransaction& transaction);

}  // namespace tallyport::server::sql
