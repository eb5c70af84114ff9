/*
 * Answers questions about the history index and removes entries from it, over a connection the
 * caller has opened. A lookup turns the caller's text into an indicator id, totals the matching
 * reviews, then reads the newest of them up to a limit. The listing pages through the reviews
 * table in the same newest-first order, and forgetting deletes one review by its id. Arguments are
 * checked before any SQL is prepared, and a failure in any step is returned in place of a partial
 * result.
 */
#include "history/history_queries.h"

#include "base/range_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/defang.h"
#include "model/review.h"

namespace tallyport::history {

namespace {

using base::Error;
using base::Result;
using base::Status;

// Zero is refused as well as too large a value. SQLite reads a negative LIMIT as no limit at all,
// so the range is checked before the callers cast to a signed integer.
Status check_limit(std::uint64_t limit) {
  if (limit < 1 || limit > kMaxHistoryLimit) {
    return Error(base::out_of_range_text("History limit", 1, kMaxHistoryLimit));
  }
  return base::Ok{};
}

}  // namespace

Result<IndicatorHistory> find_indicator_history(base::SqliteConnection& db,
                                                model::IndicatorKind kind, std::string_view text,
                                                std::uint64_t limit) {
  TP_TRY_STATUS(check_limit(limit));
  // Trimming needs UTF-8; anything else goes to the canonicalisation as it is, which refuses it.
  const std::string_view trimmed = base::is_valid_utf8(text) ? base::trim(text) : text;
  TP_TRY_ASSIGN(std::string canonical, engine::canonicalise_candidate(trimmed, kind));
  // Sightings are matched by id alone, so spellings that canonicalise to the same text under one
  // kind find the same rows.
  const std::string indicator_id = model::indicator_identity(kind, canonical);

  IndicatorHistory history;
  history.indicator = engine::defang_value(canonical, kind);
  history.kind = kind;
  {
    // The sightings' primary key allows one row per indicator and review, so COUNT(*) counts
    // reviews. MIN and MAX compare times as text, which their fixed width permits.
    TP_TRY_ASSIGN(auto summary,
                  db.prepare("SELECT COUNT(*),COUNT(DISTINCT r.investigation),MIN(r.review_at),"
                             "MAX(r.review_at)\n"
                             "FROM sightings s JOIN reviews r ON r.review_id=s.review_id WHERE "
                             "s.indicator_id=?1"));
    TP_TRY_STATUS(summary.bind(1, indicator_id));
    TP_TRY_ASSIGN(bool row, summary.step());
    // An aggregate without GROUP BY gives one row even when nothing matches: both counts are 0 and
    // both dates NULL, hence the optional texts.
    if (!row) return Error("Query returned no row");
    history.matching_reviews = summary.column_int64(0);
    history.matching_investigations = summary.column_int64(1);
    history.earliest_review_at = summary.column_optional_text(2);
    history.latest_review_at = summary.column_optional_text(3);
  }

  // The columns follow the field order of HistorySighting, which is filled by position below;
  // change both together. Reviews with equal times are ordered by id, so a limited result is
  // repeatable.
  TP_TRY_ASSIGN(
      auto sightings,
      db.prepare("SELECT r.review_id,r.investigation,r.title,r.review_at,r.indexed_at,"
                 "r.review_path,\n"
                 "r.review_sha256,s.observations,s.distinct_contents,s.decision,s.reason,"
                 "s.decision_at\n"
                 "FROM sightings s JOIN reviews r ON r.review_id=s.review_id\n"
                 "WHERE s.indicator_id=?1 ORDER BY r.review_at DESC,r.review_id LIMIT ?2"));
  TP_TRY_STATUS(sightings.bind_all(indicator_id, static_cast<std::int64_t>(limit)));
  for (;;) {
    TP_TRY_ASSIGN(bool row, sightings.step());
    if (!row) break;
    history.sightings.push_back(HistorySighting{
        sightings.column_text(0), sightings.column_text(1), sightings.column_text(2),
        sightings.column_text(3), sightings.column_text(4), sightings.column_text(5),
        sightings.column_text(6), sightings.column_int64(7), sightings.column_int64(8),
        sightings.column_text(9), sightings.column_text(10), sightings.column_text(11)});
  }
  // With 120 matching reviews and a limit of 50, 50 rows are read and this is true; with exactly
  // 50 matches it is false.
  history.truncated =
      history.matching_reviews > static_cast<std::int64_t>(history.sightings.size());
  return history;
}

Result<std::vector<HistoryReviewEntry>> list_history_reviews(base::SqliteConnection& db,
                                                             std::uint64_t limit) {
  TP_TRY_STATUS(check_limit(limit));
  TP_TRY_ASSIGN(auto list, db.prepare("SELECT review_id,investigation,title,review_at,indexed_at,"
                                      "review_path,review_sha256,indicator_count FROM reviews "
                                      "ORDER BY review_at DESC,review_id LIMIT ?1"));
  TP_TRY_STATUS(list.bind(1, static_cast<std::int64_t>(limit)));
  std::vector<HistoryReviewEntry> entries;
  for (;;) {
    TP_TRY_ASSIGN(bool row, list.step());
    if (!row) break;
    entries.push_back(HistoryReviewEntry{
        list.column_text(0), list.column_text(1), list.column_text(2), list.column_text(3),
        list.column_text(4), list.column_text(5), list.column_text(6), list.column_int64(7)});
  }
  return entries;
}

// Gives false when the id was not indexed. SQLite's change count leaves out cascaded deletes, so a
// review with 500 sightings still counts as 1. The cascade needs foreign_keys on, which
// open_history sets per connection; without it the sightings would stay and still count towards
// the index's limit.
Result<bool> forget_history_review(base::SqliteConnection& db, std::string_view review_id) {
  if (!model::is_document_id(review_id)) return Error("Invalid document ID");
  TP_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM reviews WHERE review_id=?1"));
  TP_TRY_STATUS(remove.bind(1, review_id));
  TP_TRY_STATUS(remove.run());
  // The sightings go with the review through the cascade; secure_delete overwrites them.
  return db.changes() == 1;
}

}  // namespace tallyport::history
