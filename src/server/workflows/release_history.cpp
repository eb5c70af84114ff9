/*
 * Reads stored releases back from the `releases` table, as a list of summaries, as one whole
 * release or as the archive's bytes. The list and the single release select the same five columns
 * in the same order and pass each row through `release_row`, which parses the stored JSON; the
 * archive is fetched without touching that JSON. Failures of the database become internal errors,
 * while a missing row is answered as not found.
 */
#include "server/workflows/release_history.h"

#include "model/json_record.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/records/documents.h"
#include "workflow/records/release.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

struct ReleaseRow {
  workflow::Release release;
  std::string actor_id;
  std::string note;
  std::int64_t revision = 0;
};

// release_json, actor_id, note, revision, id of the statement's current row.
ApiResult<ReleaseRow> release_row(const base::SqliteStatement& query) {
  // Columns are read by position, so both queries that feed this must keep the order of their
  // select lists. The id is checked first because the answers for an unreadable document name the
  // row by it.
  auto text = query.text_at(0);
  auto actor = query.text_at(1);
  auto note = query.text_at(2);
  auto revision = query.integer_at(3);
  auto id = query.text_at(4);
  if (!id) return ApiError::internal(id.error());
  if (!text) {
    return api::unreadable_document_answer("releases", "release_json", api::row_key("id", *id));
  }
  if (!actor || !note || !revision) return ApiError::internal();
  // Text that was read but does not parse as a release gets the same answer as text that could not
  // be read.
  auto release = workflow::parse_release(*text);
  if (!release) {
    return api::unreadable_document_answer("releases", "release_json", api::row_key("id", *id));
  }
  return ReleaseRow{std::move(*release), std::move(*actor), std::move(*note), *revision};
}

// The time, digests and id come from the parsed release, while actor, note and revision come from
// the row's own columns. Only the number of indicators is given: a release with 12 of them shows
// `indicator_count` 12 and none of their content.
json::Value summary(const ReleaseRow& row) {
  json::Value out{json::Value::Object{}};
  out.set("actor_id", row.actor_id);
  out.set("candidate_digest", row.release.candidate_digest);
  out.set("created_at", row.release.created_at);
  out.set("digest", row.release.digest);
  out.set("id", row.release.id);
  out.set("indicator_count", static_cast<std::uint64_t>(row.release.indicators.size()));
  out.set("note", row.note);
  out.set("revision", json::Value::integer(row.revision));
  return out;
}

}  // namespace

ApiResult<json::Value> list_releases(base::SqliteConnection& db, std::string_view workflow_id) {
  // Asked separately because the query below returns no rows both for an unknown workflow and for
  // one without releases; the first is a 404, the second an empty array.
  auto exists = api::sql_or_internal(workflow_exists(db, workflow_id));
  if (!exists) return std::move(exists).error();
  if (!*exists) return ApiError::not_found();
  auto query = db.prepare(
      "SELECT release_json,actor_id,note,revision,id FROM releases WHERE workflow_id=?1 ORDER BY "
      "revision DESC");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow_id)) return ApiError::internal();
  json::Value::Array releases;
  while (true) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    // A step has three outcomes: an error, false once the rows are used up, and true with a row to
    // read.
    if (!*row) break;
    auto read = release_row(*query);
    if (!read) return std::move(read).error();
    releases.push_back(summary(*read));
  }
  json::Value out{json::Value::Object{}};
  out.set("releases", json::Value(std::move(releases)));
  return out;
}

// There is no separate check of the workflow here: an unknown workflow, an unknown release and a
// release of another workflow all match no row and get the same 404.
ApiResult<json::Value> get_release(base::SqliteConnection& db, std::string_view workflow_id,
                                   std::string_view release_id) {
  auto query = db.prepare(
      "SELECT release_json,actor_id,note,revision,id FROM releases WHERE workflow_id=?1 AND id=?2");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind_all(workflow_id, release_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return ApiError::not_found();
  auto read = release_row(*query);
  if (!read) return std::move(read).error();
  json::Value out{json::Value::Object{}};
  out.set("actor_id", read->actor_id);
  out.set("note", read->note);
  out.set("release", model::to_json_value(read->release));
  out.set("revision", json::Value::integer(read->revision));
  return out;
}

ApiResult<api::ApiResponse> release_bundle(base::SqliteConnection& db, std::string_view workflow_id,
                                           std::string_view release_id) {
  auto query = db.prepare("SELECT bundle FROM releases WHERE workflow_id=?1 AND id=?2");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind_all(workflow_id, release_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return ApiError::not_found();
  // Checked before the bytes are read, so a null or text value is answered with an internal error
  // and not sent out as a ZIP.
  if (query->column_type(0) != base::SqliteType::blob) return ApiError::internal();
  api::ApiResponse answer;
  answer.headers.emplace_back("content-type", "application/zip");
  answer.headers.emplace_back("content-disposition",
                              "attachment; filename=\"tallyport-release.zip\"");
  answer.body = query->column_blob(0);
  return answer;
}

}  // namespace tallyport::server
