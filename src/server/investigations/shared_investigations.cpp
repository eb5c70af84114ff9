/*
 * Reads and writes the rows behind shared investigations: one current row per review, one version
 * per revision, one sighting per indicator of a revision, and the optional submission. The write
 * function opens no transaction and stops at the first failing statement, so the caller must hold
 * one and abandon it on error. Old versions and sightings stay when a new revision arrives; only
 * the current row is updated. The list and sighting queries share one loop that passes each row to
 * a mapper, which reads columns by position.
 */
#include "server/investigations/shared_investigations.h"

#include "model/enums.h"

namespace tallyport::server {

namespace json = base::json;

// Two kinds of absence stay apart: a failed query is an error of the outer result, while an
// unknown id is a success holding an empty optional.
base::Result<std::optional<std::int64_t>> shared_review_revision_row(base::SqliteConnection& db,
                                                                     std::string_view id) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT revision FROM shared_reviews WHERE id=?1"));
  TP_TRY_STATUS(query.bind_exactly(id));
  TP_TRY_ASSIGN(bool row, query.step());
  if (!row) return std::optional<std::int64_t>();
  TP_TRY_ASSIGN(std::int64_t revision, query.integer_at(0));
  return std::optional<std::int64_t>(revision);
}

// The join on r.revision picks the one version the current row points at, so older texts are never
// returned. Being an inner join, it also reports none if that version row does not exist.
base::Result<std::optional<SharedReviewRow>> shared_review_row(base::SqliteConnection& db,
                                                               std::string_view id) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT r.revision,v.review_json FROM shared_reviews r JOIN "
                           "shared_review_versions v ON v.id=r.id AND v.revision=r.revision "
                           "WHERE r.id=?1"));
  TP_TRY_STATUS(query.bind_exactly(id));
  TP_TRY_ASSIGN(bool row, query.step());
  if (!row) return std::optional<SharedReviewRow>();
  SharedReviewRow out;
  TP_TRY_ASSIGN(out.revision, query.integer_at(0));
  TP_TRY_ASSIGN(out.review_json, query.text_at(1));
  return std::optional<SharedReviewRow>(std::move(out));
}

// A missing totals row is an error and not zero, because zeros would let a save pass the storage
// limits. The trigger on shared_review_versions keeps the row current, so nothing is summed here.
base::Result<SharedReviewStorage> query_shared_review_storage(base::SqliteConnection& db) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT versions,bytes FROM shared_review_totals WHERE id=1"));
  TP_TRY_ASSIGN(bool row, query.step());
  if (!row) return base::Error("The shared review totals are missing");
  SharedReviewStorage out;
  TP_TRY_ASSIGN(out.versions, query.integer_at(0));
  TP_TRY_ASSIGN(out.bytes, query.integer_at(1));
  return out;
}

base::Status write_shared_review_revision(base::SqliteConnection& db, const model::Review& review,
                                          const std::string& review_json, std::int64_t revision,
                                          const std::string& updated_at,
                                          const std::optional<SharedReviewSubmission>& submission) {
  {
    // This row goes first because versions and sightings reference its id. A later save updates it
    // in place, which keeps the parent of the older versions.
    TP_TRY_ASSIGN(base::SqliteStatement current,
                  db.prepare("INSERT INTO shared_reviews VALUES(?1,?2,?3,?4) ON CONFLICT(id) DO "
                             "UPDATE SET revision=excluded.revision,title=excluded.title,"
                             "updated_at=excluded.updated_at"));
    TP_TRY_STATUS(current.bind_exactly(review.id, revision, review.title, updated_at));
    TP_TRY_STATUS(current.run());
  }
  {
    // There is no conflict clause here: storing the same id and revision twice breaks the primary
    // key and fails the save. The insert also fires the trigger that adds this text to the totals.
    TP_TRY_ASSIGN(base::SqliteStatement version,
                  db.prepare("INSERT INTO shared_review_versions VALUES(?1,?2,?3)"));
    // The text is bound without a copy: it outlives the statement.
    TP_TRY_STATUS(version.expect_parameters(3));
    TP_TRY_STATUS(version.bind_all(review.id, revision));
    TP_TRY_STATUS(version.bind_unowned(3, review_json));
    TP_TRY_STATUS(version.run());
  }
  if (!review.indicators.empty()) {
    TP_TRY_ASSIGN(base::SqliteStatement sighting,
                  db.prepare("INSERT INTO shared_sightings VALUES(?1,?2,?3,?4,?5)"));
    // One prepared statement is bound and run again for each indicator. The key is indicator,
    // review and revision, so a review listing the same indicator id twice fails here.
    for (const model::Indicator& indicator : review.indicators) {
      TP_TRY_STATUS(sighting.bind_exactly(
          indicator.id, review.id, revision, model::as_text(indicator.decision.state),
          static_cast<std::int64_t>(indicator.observations.size())));
      TP_TRY_STATUS(sighting.run());
    }
  }
  // The submission references the id and revision pair, so the version must already be in place.
  if (submission) {
    TP_TRY_ASSIGN(base::SqliteStatement submitted,
                  db.prepare("INSERT INTO shared_review_submissions VALUES(?1,?2,?3,?4)"));
    TP_TRY_STATUS(submitted.bind_exactly(review.id, revision, submission->actor_id,
                                         submission->submitted_at));
    TP_TRY_STATUS(submitted.run());
  }
  return {};
}

// Columns are read by position and must follow the SELECT of list_shared_investigation_rows; the
// last one is the EXISTS result, 0 or 1.
base::Result<json::Value> map_shared_investigation_row(const base::SqliteStatement& row) {
  json::Value entry{json::Value::Object{}};
  TP_TRY_ASSIGN(std::string id, row.text_at(0));
  TP_TRY_ASSIGN(std::int64_t revision, row.integer_at(1));
  TP_TRY_ASSIGN(std::string title, row.text_at(2));
  TP_TRY_ASSIGN(std::string updated_at, row.text_at(3));
  TP_TRY_ASSIGN(std::int64_t submitted, row.integer_at(4));
  entry.set("id", std::move(id));
  entry.set("revision", json::Value::integer(revision));
  entry.set("submitted", submitted != 0);
  entry.set("title", std::move(title));
  entry.set("updated_at", std::move(updated_at));
  return entry;
}

// The title comes from the current row of the investigation, while decision and observations
// belong to the sighting's own revision, so an old sighting shows the latest title.
base::Result<json::Value> map_shared_sighting_row(const base::SqliteStatement& row) {
  json::Value entry{json::Value::Object{}};
  TP_TRY_ASSIGN(std::string id, row.text_at(0));
  TP_TRY_ASSIGN(std::int64_t revision, row.integer_at(1));
  TP_TRY_ASSIGN(std::string title, row.text_at(2));
  TP_TRY_ASSIGN(std::string decision, row.text_at(3));
  TP_TRY_ASSIGN(std::int64_t observations, row.integer_at(4));
  entry.set("decision", std::move(decision));
  entry.set("id", std::move(id));
  entry.set("observations", json::Value::integer(observations));
  entry.set("revision", json::Value::integer(revision));
  entry.set("title", std::move(title));
  return entry;
}

namespace {

// Expects a query that is already bound. Each row is mapped before the next step moves the
// statement on, an error drops the entries gathered so far, and no rows give an empty array.
template <typename Map>
base::Result<json::Value> all_rows(base::SqliteStatement& query, Map map) {
  json::Value out{json::Value::Array{}};
  for (;;) {
    TP_TRY_ASSIGN(bool row, query.step());
    if (!row) break;
    auto entry = map(query);
    if (!entry) return std::move(entry).error();
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace

// The flag looks for a submission of the current revision only: if revision 3 was submitted and 4
// was saved without submitting, the entry says false. Equal times are ordered by id, which keeps
// the cut at 1,000 stable.
base::Result<json::Value> list_shared_investigation_rows(base::SqliteConnection& db) {
  TP_TRY_ASSIGN(
      base::SqliteStatement query,
      db.prepare("SELECT r.id,r.revision,r.title,r.updated_at,EXISTS(SELECT 1 FROM "
                 "shared_review_submissions s WHERE s.id=r.id AND s.revision=r.revision) FROM "
                 "shared_reviews r ORDER BY r.updated_at DESC,r.id LIMIT 1000"));
  return all_rows(query, map_shared_investigation_row);
}

// The limit counts rows, not investigations: an indicator present in revisions 1 to 3 of one
// review takes three of the 100, in the order 3, 2, 1.
base::Result<json::Value> shared_sighting_rows(base::SqliteConnection& db,
                                               std::string_view indicator_id) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT s.id,s.revision,r.title,s.decision,s.observations FROM "
                           "shared_sightings s JOIN shared_reviews r ON r.id=s.id WHERE "
                           "s.indicator_id=?1 ORDER BY r.updated_at DESC,s.id,s.revision DESC "
                           "LIMIT 100"));
  TP_TRY_STATUS(query.bind_exactly(indicator_id));
  return all_rows(query, map_shared_sighting_row);
}

}  // namespace tallyport::server
