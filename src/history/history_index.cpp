#include "history/history_index.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/executor.h"
#include "base/os_error.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::history {

namespace {

using base::Error;
using base::Result;
using base::Status;

Error label_error() {
  return Error(base::out_of_range_text("Investigation label", 1, kMaxInvestigationBytes,
                                       "bytes without control characters"));
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

Result<std::string> investigation_label(const model::Review& review,
                                        std::optional<std::string_view> given) {
  const std::string_view label = given.value_or(review.id);
  if (!base::is_valid_utf8(label)) return label_error();
  const std::string_view trimmed = base::trim(label);
  if (trimmed.empty() || trimmed.size() > kMaxInvestigationBytes) return label_error();
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (is_control(base::utf8_next(trimmed, pos))) return label_error();
  }
  return std::string(trimmed);
}

// The absolute path of the saved review file with every link resolved; it must be a regular
// file, valid UTF-8 and within the stored limit.
Result<std::string> canonical_review_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  if (raw.find('\0') != std::string::npos) {
    return Error("file name contained an unexpected NUL byte")
        .context("Resolve the saved review path");
  }
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(raw.c_str(), nullptr), &::free);
  if (!resolved) return base::os_error(errno).context("Resolve the saved review path");
  std::string canonical(resolved.get());

  struct stat info;
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Error("History references must be saved review files");
  }
  if (!base::is_valid_utf8(canonical)) {
    return Error(
               fmt::format("invalid UTF-8 sequence at byte {}", base::utf8_valid_up_to(canonical)))
        .context("Review path is not Unicode");
  }
  if (canonical.size() > kMaxHistoryPathBytes)
    return Error("Review path exceeds the history limit", base::ErrorKind::too_large);
  return canonical;
}

// Distinct source contents among an indicator's observations: the count of its evidence tally
// that the index keeps (the tally's weights and caps do not affect it).
// Observations come in evidence order, so most repeat the digest of the one before: only a
// change of digest is kept for sorting, in `digests`, which the caller reuses.
std::int64_t distinct_contents(const model::Indicator& indicator,
                               std::vector<std::string_view>& digests) {
  digests.clear();
  for (const auto& observation : indicator.observations) {
    const std::string_view digest = observation.source_sha256;
    if (digests.empty() || digest != digests.back()) digests.push_back(digest);
  }
  std::ranges::sort(digests);
  return std::unique(digests.begin(), digests.end()) - digests.begin();
}

Status check_room(base::SqliteConnection& db, std::int64_t new_sightings) {
  TP_TRY_ASSIGN(std::int64_t reviews, db.query_int64("SELECT COUNT(*) FROM reviews"));
  TP_TRY_ASSIGN(std::int64_t sightings, db.query_int64("SELECT COUNT(*) FROM sightings"));
  if (reviews > kMaxHistoryReviews - 1 || sightings + new_sightings > kMaxHistorySightings) {
    return Error("Local history is full; forget an indexed review before recording more");
  }
  return base::Ok{};
}

Status insert_entry(base::SqliteConnection& db, const HistoryReviewEntry& entry) {
  TP_TRY_ASSIGN(auto insert, db.prepare("INSERT INTO reviews VALUES (?1,?2,?3,?4,?5,?6,?7,?8)"));
  TP_TRY_STATUS(insert.bind_all(entry.review_id, entry.investigation, entry.title, entry.review_at,
                                entry.indexed_at, entry.review_path, entry.review_sha256,
                                entry.indicator_count));
  return insert.run();
}

constexpr std::size_t kSha256HexDigits = 64;

Status set_review_sha256(base::SqliteConnection& db, const HistoryReviewEntry& entry) {
  TP_TRY_ASSIGN(auto update, db.prepare("UPDATE reviews SET review_sha256=?2 WHERE review_id=?1"));
  TP_TRY_STATUS(update.bind_all(entry.review_id, entry.review_sha256));
  return update.run();
}

// What the sightings' rows need beyond the review itself. The checks run in the review's
// order, so the first failing indicator is the one reported; the rows then go in in key order,
// which keeps SQLite's B-tree inserts local (random 64-digit keys would touch a different page
// for nearly every row of a large review).
struct SightingRows {
  std::vector<std::string> decision_times;
  std::vector<std::size_t> order;
  std::vector<std::int64_t> distinct_contents;
};

Result<SightingRows> sighting_rows(const model::Review& review) {
  SightingRows rows;
  rows.decision_times.reserve(review.indicators.size());
  rows.distinct_contents.reserve(review.indicators.size());
  // Decisions made together share their time: a time the indicator before had is not checked
  // and formatted again.
  std::string_view last_time;
  std::vector<std::string_view> digests;
  for (const auto& indicator : review.indicators) {
    if (indicator.decision.reason.size() > kMaxHistoryReasonBytes) {
      return Error("Decision reason exceeds history limit", base::ErrorKind::too_large);
    }
    if (rows.decision_times.empty() || indicator.decision.updated_at != last_time) {
      TP_TRY_ASSIGN(std::string decision_at, check_review_timestamp(indicator.decision.updated_at));
      rows.decision_times.push_back(std::move(decision_at));
      last_time = indicator.decision.updated_at;
    } else {
      rows.decision_times.push_back(rows.decision_times.back());
    }
    rows.distinct_contents.push_back(distinct_contents(indicator, digests));
  }
  // Sorted by the ids' first eight bytes, whole ids compared only on ties, so that comparing
  // reads this table rather than each id's own memory.
  struct Key {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Key> keys(review.indicators.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = {base::order_prefix(review.indicators[i].id), i};
  }
  std::ranges::sort(keys, [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return review.indicators[a.index].id < review.indicators[b.index].id;
  });
  rows.order.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) rows.order[i] = keys[i].index;
  return rows;
}

// Sightings go in many rows to a statement. Each time a statement runs, SQLite builds a lookup
// table for the decision's CHECK (an IN list of three texts) and opens a statement journal, which
// cost more than the row itself when each row had a statement of its own.
constexpr std::size_t kSightingsPerInsert = 64;
constexpr int kSightingColumns = 7;

std::string sightings_insert(std::size_t rows) {
  std::string sql = "INSERT INTO sightings VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += r == 0 ? "(?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?)";
  return sql;
}

// The rows in key order, inside the caller's transaction: one prepared statement for the full
// groups and one for the rest. The texts are bound without copies; the review and `rows` outlive
// each run.
Status insert_sightings(base::SqliteConnection& db, const model::Review& review,
                        const SightingRows& rows) {
  const std::size_t total = rows.order.size();
  const std::size_t full_groups = total / kSightingsPerInsert;
  const std::size_t rest = total % kSightingsPerInsert;
  auto insert_group = [&](base::SqliteStatement& insert, std::size_t first,
                          std::size_t count) -> Status {
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t i = rows.order[first + r];
      const auto& indicator = review.indicators[i];
      const int column = static_cast<int>(r) * kSightingColumns;
      TP_TRY_STATUS(insert.bind_unowned(column + 1, indicator.id));
      TP_TRY_STATUS(insert.bind_unowned(column + 2, review.id));
      TP_TRY_STATUS(
          insert.bind(column + 3, static_cast<std::int64_t>(indicator.observations.size())));
      TP_TRY_STATUS(insert.bind(column + 4, rows.distinct_contents[i]));
      TP_TRY_STATUS(insert.bind_unowned(column + 5, model::as_text(indicator.decision.state)));
      TP_TRY_STATUS(insert.bind_unowned(column + 6, indicator.decision.reason));
      TP_TRY_STATUS(insert.bind_unowned(column + 7, rows.decision_times[i]));
    }
    return insert.run();
  };
  if (full_groups > 0) {
    TP_TRY_ASSIGN(auto insert, db.prepare(sightings_insert(kSightingsPerInsert)));
    for (std::size_t g = 0; g < full_groups; ++g) {
      TP_TRY_STATUS(insert_group(insert, g * kSightingsPerInsert, kSightingsPerInsert));
    }
  }
  if (rest > 0) {
    TP_TRY_ASSIGN(auto insert, db.prepare(sightings_insert(rest)));
    TP_TRY_STATUS(insert_group(insert, full_groups * kSightingsPerInsert, rest));
  }
  return base::Ok{};
}

}  // namespace

std::string history_time(base::Timestamp t) {
  const base::CivilTime c = base::civil_time(t.seconds);
  if (c.year < 0 || c.year > 9999 || t.nanos >= 1'000'000'000) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, t.nanos);
  }
  // A recording formats one for each indicator's decision, so the form is written digit by digit.
  std::string text(sizeof "0000-00-00T00:00:00.000000000Z" - 1, '\0');
  char* at = text.data();
  auto digits = [&at](std::uint64_t value, int width, char after) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    at += width;
    *at++ = after;
  };
  digits(static_cast<std::uint64_t>(c.year), 4, '-');
  digits(c.month, 2, '-');
  digits(c.day, 2, 'T');
  digits(c.hour, 2, ':');
  digits(c.minute, 2, ':');
  digits(c.second, 2, '.');
  digits(t.nanos, 9, 'Z');
  return text;
}

Result<std::string> check_review_timestamp(std::string_view text) {
  auto parsed = base::parse_rfc3339(text);
  if (!parsed) return std::move(parsed).error().context("Review timestamp is not RFC3339");
  // An offset can carry 0000-01-01 or 9999-12-31 out of the four-digit years, which the fixed
  // width of the stored form (and RFC 3339 itself) cannot hold.
  constexpr std::int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kEnd = 253'402'300'800;    // 10000-01-01T00:00:00Z
  if (parsed->seconds < kFirst || parsed->seconds >= kEnd) {
    return Error("year out of range").context("Review timestamp is not RFC3339");
  }
  return history_time(*parsed);
}

Result<HistoryReviewEntry> record_review_history(base::SqliteConnection& db,
                                                 const model::Review& review,
                                                 const std::filesystem::path& review_path,
                                                 std::optional<std::string_view> investigation,
                                                 const model::ReviewValidationServices& services,
                                                 const base::Clock& clock) {
  TP_TRY_STATUS(model::validate_review(review, /*deep=*/false, services));
  return record_validated_review_history(db, review, review_path, investigation, clock,
                                         services.executor());
}

Result<HistoryReviewEntry> record_validated_review_history(
    base::SqliteConnection& db, const model::Review& review,
    const std::filesystem::path& review_path, std::optional<std::string_view> investigation,
    const base::Clock& clock, base::Executor& executor) {
  TP_TRY_ASSIGN(
      StagedHistoryRecord staged,
      stage_validated_review_history(db, review, review_path, investigation, clock, executor));
  return std::move(staged).commit();
}

Result<HistoryReviewEntry> StagedHistoryRecord::commit() && {
  TP_TRY_STATUS(transaction_.commit());
  return std::move(entry_);
}

Result<StagedHistoryRecord> stage_validated_review_history(
    base::SqliteConnection& db, const model::Review& review,
    const std::filesystem::path& review_path, std::optional<std::string_view> investigation,
    const base::Clock& clock, base::Executor& executor) {
  HistoryReviewEntry entry;
  entry.review_id = review.id;
  TP_TRY_ASSIGN(entry.investigation, investigation_label(review, investigation));
  if (review.title.size() > kMaxHistoryTitleBytes) {
    return Error("Review title exceeds the history limit", base::ErrorKind::too_large);
  }
  entry.title = review.title;
  TP_TRY_ASSIGN(entry.review_path, canonical_review_path(review_path));
  TP_TRY_ASSIGN(entry.review_at, check_review_timestamp(review.created_at));
  entry.indexed_at = history_time(clock.now());
  entry.indicator_count = static_cast<std::int64_t>(review.indicators.size());
  // The review's digest, the longest step, is worked out while the rest is checked and the
  // rows go in: both only read the review. Every way out of this function waits for it.
  base::Future<std::string> review_sha256 = base::submit(
      executor, [&review, &executor] { return model::review_write_io(review, &executor); });

  // Deferred: SQLite takes its write lock at the first write, the delete below. Any failure
  // from here on rolls the whole recording back, the earlier entry included.
  TP_TRY_ASSIGN(auto transaction,
                base::SqliteTransaction::begin(db, base::TransactionMode::deferred));
  {
    TP_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM reviews WHERE review_id=?1"));
    TP_TRY_STATUS(remove.bind(1, review.id));
    TP_TRY_STATUS(remove.run());
  }
  // Counted after the old entry went, so re-recording never counts its own rows.
  TP_TRY_STATUS(check_room(db, entry.indicator_count));
  TP_TRY_ASSIGN(SightingRows rows, sighting_rows(review));
  // The sightings need their entry, and inserting them takes about as long as the digest: the
  // entry goes in with a stand-in of the digest's length, replaced once the digest is known.
  entry.review_sha256.assign(kSha256HexDigits, '0');
  TP_TRY_STATUS(insert_entry(db, entry));
  TP_TRY_STATUS(insert_sightings(db, review, rows));
  entry.review_sha256 = review_sha256.get();
  TP_TRY_STATUS(set_review_sha256(db, entry));
  return StagedHistoryRecord(std::move(entry), std::move(transaction));
}

}  // namespace tallyport::history
