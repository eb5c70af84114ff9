/*
 * Reads publication requests of a workflow into records, inserts new pending ones and builds the
 * short summary of the pending one. Every read selects the same column list and goes through one
 * row mapper, which depends on that order and rejects unexpected types. Lookups of a single
 * request share first_request, where no match is a success with an empty optional; each caller
 * decides what that means. No transaction is opened here, so a check followed by an insert is only
 * atomic inside the caller's.
 */
#include "server/publication/publication_requests.h"

#include <string>

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;
using api::PublicationRequest;

namespace {

// The tail must begin with a space, because the column list ends in release_id and FROM would
// otherwise run into it.
std::string select_requests(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kRequestColumns;
  sql += tail;
  return sql;
}

// The type is tested before the value is read, since SQLite would silently convert a number to
// text.
base::Result<std::string> text_column(const base::SqliteStatement& row, int column) {
  if (row.column_type(column) != base::SqliteType::text) {
    return base::Error("Publication request column is not text", base::ErrorKind::internal);
  }
  return row.column_text(column);
}

// Only a null becomes an empty optional; an empty string stays a present value, and a number or
// blob is still an error.
base::Result<std::optional<std::string>> nullable_text_column(const base::SqliteStatement& row,
                                                              int column) {
  if (row.column_is_null(column)) return std::optional<std::string>();
  TP_TRY_ASSIGN(std::string text, text_column(row, column));
  return std::optional<std::string>(std::move(text));
}

// Runs a request query bound to `parameters` and maps its first row.
ApiResult<std::optional<PublicationRequest>> first_request(
    base::SqliteConnection& db, std::string_view tail,
    std::initializer_list<std::string_view> parameters) {
  auto query = db.prepare(select_requests(tail));
  if (!query) return ApiError::internal(query.error());
  int index = 0;
  for (std::string_view parameter : parameters) {
    // SQLite numbers parameters from 1, so the index is raised before each bind: the first entry
    // of the list goes to ?1, the second to ?2.
    if (auto failed = query->bind(++index, parameter); !failed)
      return ApiError::internal(failed.error());
  }
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return std::optional<PublicationRequest>();
  // Only the first row is read, so a query that can match several must put the wanted one first.
  auto request = map_publication_request_row(*query);
  if (!request) return ApiError::internal(request.error());
  return std::optional<PublicationRequest>(std::move(*request));
}

}  // namespace

// The indexes 0 to 13 are positions in kRequestColumns. Adding or moving a column there means
// changing them here, and two swapped text columns would pass the type checks unnoticed.
base::Result<PublicationRequest> map_publication_request_row(const base::SqliteStatement& row) {
  PublicationRequest request;
  TP_TRY_ASSIGN(request.id, text_column(row, 0));
  TP_TRY_ASSIGN(request.workflow_id, text_column(row, 1));
  TP_TRY_ASSIGN(request.requester_id, text_column(row, 2));
  TP_TRY_ASSIGN(request.requester_name, text_column(row, 3));
  TP_TRY_ASSIGN(request.requested_at, text_column(row, 4));
  if (row.column_type(5) != base::SqliteType::integer) {
    return base::Error("Publication request revision is not an integer", base::ErrorKind::internal);
  }
  request.requested_revision = row.column_int64(5);
  TP_TRY_ASSIGN(request.candidate_digest, text_column(row, 6));
  TP_TRY_ASSIGN(request.note, text_column(row, 7));
  TP_TRY_ASSIGN(const std::string status, text_column(row, 8));
  // A status the enum does not know fails the read, so a request is never returned with a guessed
  // state.
  auto known = model::from_text<api::PublicationStatus>(status);
  if (!known) return base::Error("Unknown publication request status", base::ErrorKind::internal);
  request.status = *known;
  // These five may be null: insert_publication_request does not supply them for a new request.
  TP_TRY_ASSIGN(request.resolved_by, nullable_text_column(row, 9));
  TP_TRY_ASSIGN(request.resolver_name, nullable_text_column(row, 10));
  TP_TRY_ASSIGN(request.resolved_at, nullable_text_column(row, 11));
  TP_TRY_ASSIGN(request.resolution_note, nullable_text_column(row, 12));
  TP_TRY_ASSIGN(request.release_id, nullable_text_column(row, 13));
  return request;
}

// Both ids are part of the condition, so a request id that exists under another workflow is
// answered exactly like one that does not exist.
ApiResult<PublicationRequest> load_publication_request(base::SqliteConnection& db,
                                                       std::string_view workflow_id,
                                                       std::string_view request_id) {
  auto found = first_request(db, " FROM publication_requests WHERE workflow_id=?1 AND id=?2",
                             {workflow_id, request_id});
  if (!found) return std::move(found).error();
  if (!*found) return ApiError::not_found();
  return std::move(**found);
}

// Newest is decided by sequence and not by requested_at, so equal or out-of-order timestamps do
// not affect the result.
ApiResult<std::optional<PublicationRequest>> latest_publication_request(
    base::SqliteConnection& db, std::string_view workflow_id) {
  return first_request(
      db, " FROM publication_requests WHERE workflow_id=?1 ORDER BY sequence DESC LIMIT 1",
      {workflow_id});
}

// There is no ordering or limit because the database admits one pending request per workflow; if
// that rule were loosened, which row comes back would be undefined.
ApiResult<std::optional<PublicationRequest>> find_pending_publication_request(
    base::SqliteConnection& db, std::string_view workflow_id) {
  return first_request(db, " FROM publication_requests WHERE workflow_id=?1 AND status='pending'",
                       {workflow_id});
}

// The literal 101 in the SQL has to stay equal to kRequestPageRows. A workflow with 100 requests
// yields 100 rows and one with 150 yields 101, the extra row being the sign that more exist.
ApiResult<std::vector<PublicationRequest>> publication_request_page(base::SqliteConnection& db,
                                                                    std::string_view workflow_id) {
  auto query = db.prepare(select_requests(
      " FROM publication_requests WHERE workflow_id=?1 ORDER BY sequence DESC LIMIT 101"));
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow_id)) return ApiError::internal();
  std::vector<PublicationRequest> page;
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    // Running out of rows is the only successful exit, so a failure midway never returns a partial
    // page, and a workflow without requests gives an empty one.
    if (!*row) return page;
    auto request = map_publication_request_row(*query);
    if (!request) return ApiError::internal(request.error());
    page.push_back(std::move(*request));
  }
}

ApiResult<void> insert_publication_request(base::SqliteConnection& db,
                                           const PublicationRequest& request) {
  // The status is the literal 'pending' and the resolution columns are left out, so whatever the
  // record holds in those members is not stored.
  auto insert = db.prepare(
      "INSERT INTO publication_requests(id,workflow_id,requester_id,requester_name,requested_at,"
      "requested_revision,candidate_digest,note,status) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'pending')");
  if (!insert) return ApiError::internal(insert.error());
  if (!insert->bind_all(request.id, request.workflow_id, request.requester_id,
                        request.requester_name, request.requested_at, request.requested_revision,
                        request.candidate_digest, request.note))
    return ApiError::internal();
  // A second pending request, refused by the database, surfaces at this step as an internal error,
  // so a caller that wants a more specific answer has to look for one beforehand.
  if (auto ran = insert->run(); !ran) return ApiError::internal(ran.error());
  return {};
}

json::Value serialize_publication_request(const PublicationRequest& request) {
  return model::to_json_value(request);
}

ApiResult<json::Value> pending_request_summary(base::SqliteConnection& db,
                                               std::string_view workflow_id) {
  auto pending = find_pending_publication_request(db, workflow_id);
  if (!pending) return std::move(pending).error();
  // Having no pending request is an ordinary answer here, a null value, unlike the 404 of
  // load_publication_request.
  if (!*pending) return json::Value();
  const PublicationRequest& request = **pending;
  json::Value summary{json::Value::Object{}};
  summary.set("candidate_digest", request.candidate_digest);
  summary.set("id", request.id);
  summary.set("requested_at", request.requested_at);
  summary.set("requester_id", request.requester_id);
  summary.set("requester_name", request.requester_name);
  return summary;
}

}  // namespace tallyport::server
