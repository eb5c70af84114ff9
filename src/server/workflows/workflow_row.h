#pragma once

// A shared workflow's row of the team database as it is stored, before any of its texts is read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// The row's columns, their types checked. The texts are SQLite's own, valid while the row is.
class StoredWorkflowRow {
 public:
  std::int64_t revision() const { return query_.column_int64(0); }
  std::string_view config_json() const { return query_.column_text_view(1); }
  // None before the workflow's first prepare.
  std::optional<std::string_view> run_json() const;
  // Indicator id to the member who made its current decision; none when the stored text is not
  // a JSON object of texts.
  std::optional<std::map<std::string, std::string>> decision_actors() const;
  std::string_view updated_at() const { return query_.column_text_view(4); }

 private:
  friend api::ApiResult<StoredWorkflowRow> read_workflow_row(base::SqliteConnection& db,
                                                             std::string_view id);
  explicit StoredWorkflowRow(base::SqliteStatement query) : query_(std::move(query)) {}

  base::SqliteStatement query_;
};

// The row of `id`: 404 without one, 500 when a column has the wrong type.
api::ApiResult<StoredWorkflowRow> read_workflow_row(base::SqliteConnection& db,
                                                    std::string_view id);

}  // namespace tallyport::server
