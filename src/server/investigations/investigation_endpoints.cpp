/*
 * Saves, lists and loads shared reviews and looks up sightings, turning the row functions of
 * shared_investigations into API answers. A save validates and serializes first, then runs the
 * revision check, the storage check, the writes and the audit entry in one transaction, so they
 * commit together. The revision the client sends must equal the stored one, so a save based on an
 * older copy ends in a conflict instead of replacing newer work. The reads open no transaction of
 * their own.
 */
#include "server/investigations/investigation_endpoints.h"

#include <algorithm>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "model/json_record.h"
#include "server/investigations/shared_investigations.h"
#include "server/store/audit.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

constexpr std::string_view kStorageFull = "Shared review storage limit reached";

bool is_indicator_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), base::is_ascii_hex_digit);
}

}  // namespace

ApiResult<json::Value> save_shared_investigation(base::SqliteConnection& db,
                                                 const api::User& caller, const api::Save& body,
                                                 const base::Clock& clock,
                                                 const model::ReviewValidationServices& services) {
  const model::Review& review = body.review;
  if (auto valid = model::validate_review(review, /*deep=*/true, services); !valid) {
    return ApiError::invalid_request_fmt(valid.error());
  }
  std::string text;
  model::review_write_compact(review, text);
  if (text.size() > kMaxSharedReviewBytes) {
    return ApiError::invalid_request("Shared review exceeds 24 MiB");
  }

  // Immediate mode takes SQLite's write lock before the revision and the totals are read, so both
  // still hold when the rows are written. The slow validation and serialization are already done,
  // which keeps the lock short.
  auto transaction =
      api::sql_or_internal(base::SqliteTransaction::begin(db, base::TransactionMode::immediate));
  if (!transaction) return std::move(transaction).error();
  auto stored = api::sql_or_internal(shared_review_revision_row(db, review.id));
  if (!stored) return std::move(stored).error();
  // No stored row counts as revision 0, so a first save has to send 0 and becomes revision 1. With
  // 4 stored, only 4 is accepted and the save becomes 5.
  const std::int64_t current = stored->value_or(0);
  if (body.expected_revision != current) return ApiError::revision_conflict_with(current);
  auto storage = api::sql_or_internal(query_shared_review_storage(db));
  if (!storage) return std::move(storage).error();
  // The new text is subtracted from the limit instead of added to the total, and at 24 MiB at most
  // it cannot make the right side negative. A text of 1,048,576 bytes is admitted while at most
  // 1,072,693,248 bytes are stored.
  if (storage->versions >= kMaxSharedReviewVersions ||
      storage->bytes > kMaxSharedReviewStoreBytes - static_cast<std::int64_t>(text.size())) {
    return ApiError::invalid_request(std::string(kStorageFull));
  }

  const std::int64_t revision = current + 1;
  const std::string updated_at = base::now_rfc3339(clock);
  std::optional<SharedReviewSubmission> submission;
  if (body.submit_for_review) {
    submission = SharedReviewSubmission{caller.id, base::now_rfc3339(clock)};
  }
  if (auto written =
          write_shared_review_revision(db, review, text, revision, updated_at, submission);
      !written) {
    return ApiError::internal();
  }
  json::Value details{json::Value::Object{}};
  details.set("investigation_id", review.id);
  // The digest covers the same compact text that was stored for this revision. A failed audit
  // returns before the commit, so no revision is committed without its entry.
  if (auto audited = append_audit(db, std::nullopt, caller,
                                  body.submit_for_review ? api::AuditAction::investigation_submit
                                                         : api::AuditAction::investigation_save,
                                  revision, base::sha256_hex(text), std::move(details), clock);
      !audited) {
    return std::move(audited).error();
  }
  if (auto failed = transaction->commit(); !failed) return ApiError::internal(failed.error());

  json::Value out{json::Value::Object{}};
  out.set("id", review.id);
  out.set("revision", json::Value::integer(revision));
  out.set("submitted", body.submit_for_review);
  return out;
}

ApiResult<json::Value> list_shared_investigations(base::SqliteConnection& db) {
  return api::sql_or_internal(list_shared_investigation_rows(db));
}

ApiResult<api::ApiResponse> load_shared_investigation(base::SqliteConnection& db,
                                                      std::string_view id) {
  auto row = api::sql_or_internal(shared_review_row(db, id));
  if (!row) return std::move(row).error();
  if (!*row) return ApiError::not_found();
  auto review = model::from_json_text<model::Review>((*row)->review_json);
  if (!review) {
    return api::unreadable_document_answer(
        "shared_review_versions", "review_json",
        api::row_key("id", id) + ", " + api::row_key("revision", (*row)->revision));
  }
  // Written straight as text: a stored review may be tens of megabytes, and a value tree of it
  // would hold it several times over.
  api::ApiResponse answer;
  answer.headers.emplace_back("content-type", "application/json");
  // The 64 spare bytes cover the wrapper: its keys and punctuation take 23 characters and a
  // revision at most 20 more.
  answer.body.reserve((*row)->review_json.size() + 64);
  {
    json::JsonWriter writer(answer.body, json::JsonWriter::Style::compact);
    writer.begin_object();
    writer.key("review");
    model::write_value_form(writer, *review);
    writer.key("revision");
    writer.i64((*row)->revision);
    writer.end_object();
  }
  return answer;
}

ApiResult<json::Value> find_shared_sightings(base::SqliteConnection& db,
                                             std::string_view indicator_id) {
  // A malformed id is refused here, since the query would answer it with an empty list, just like
  // an indicator nobody has seen.
  if (!is_indicator_id(indicator_id)) return ApiError::invalid_request("Invalid indicator ID");
  return api::sql_or_internal(shared_sighting_rows(db, indicator_id));
}

}  // namespace tallyport::server
