/*
 * Runs a schema script as a unit, and lists a table's columns so that a schema can be compared.
 */
#include "server/store/schema_batch.h"

namespace tallyport::server {

base::Status run_schema_batch(base::SqliteConnection& db, const std::string& script,
                              std::string_view context) {
  auto status = db.execute(script);
  if (status) return status;
  (void)db.execute("ROLLBACK;");
  // Still the script's own error: the result of the rollback does not replace it.
  if (context.empty()) return status;
  return std::move(status).error().context(std::string(context));
}

base::Result<std::vector<std::string>> table_column_names(base::SqliteConnection& db,
                                                          std::string_view table) {
  std::string sql = "PRAGMA table_info(";
  sql += table;
  sql += ")";
  TP_TRY_ASSIGN(base::SqliteStatement statement, db.prepare(sql));
  std::vector<std::string> names;
  for (;;) {
    TP_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    // Column 0 of table_info is the position, column 1 the name. An unknown table yields no rows
    // and so an empty list.
    names.push_back(statement.column_text(1));
  }
  return names;
}

}  // namespace tallyport::server
