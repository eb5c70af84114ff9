/*
 * Loads one workflow by id and checks the type of each column before a row object can exist. The
 * object owns the stepped statement and reads from it on demand, so columns are found by their
 * position in the query, and the actors' JSON is parsed anew at each call of decision_actors.
 */
#include "server/workflows/workflow_row.h"

#include <utility>

#include "base/json/reader.h"

namespace tallyport::server {

std::optional<std::string_view> StoredWorkflowRow::run_json() const {
  if (query_.column_is_null(2)) return std::nullopt;
  return query_.column_text_view(2);
}

std::optional<std::map<std::string, std::string>> StoredWorkflowRow::decision_actors() const {
  base::json::JsonReader reader(query_.column_text_view(3), base::json::JsonReader::Holding::bytes);
  std::map<std::string, std::string> actors;
  // finish runs only once the object was read; if either fails, the entries gathered so far are
  // dropped.
  if (!reader.read_object([&](const std::string& indicator) {
        return reader.read_string_into(actors[indicator]);
      }) ||
      !reader.finish()) {
    return std::nullopt;
  }
  return actors;
}

api::ApiResult<StoredWorkflowRow> read_workflow_row(base::SqliteConnection& db,
                                                    std::string_view id) {
  // Accessors and type checks depend on this column order: 0 is revision, 4 is updated_at.
  auto query = db.prepare(
      "SELECT revision,config_json,run_json,actors_json,updated_at FROM workflows WHERE id=?1");
  if (!query) return api::ApiError::internal(query.error());
  if (!query->bind(1, id)) return api::ApiError::internal();
  auto row = query->step();
  if (!row) return api::ApiError::internal(row.error());
  if (!*row) return api::ApiError::not_found();
  if (query->column_type(0) != base::SqliteType::integer ||
      query->column_type(1) != base::SqliteType::text ||
      (query->column_type(2) != base::SqliteType::text && !query->column_is_null(2)) ||
      query->column_type(3) != base::SqliteType::text ||
      query->column_type(4) != base::SqliteType::text) {
    return api::ApiError::internal();
  }
  return StoredWorkflowRow(std::move(*query));
}

}  // namespace tallyport::server
