#pragma once

// Recording a saved review in the history index: one `reviews` row pointing at the review file
// and one `sightings` row per indicator, replacing any earlier entry of the review, all in one
// transaction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "history/history_records.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::history {

// Limits of the whole index, counted when recording.
inline constexpr std::int64_t kMaxHistoryReviews = 10'000;
inline constexpr std::int64_t kMaxHistorySightings = 1'000'000;
// Limits of one entry's texts, in bytes.
inline constexpr std::size_t kMaxInvestigationBytes = 200;
inline constexpr std::size_t kMaxHistoryTitleBytes = 4'096;
inline constexpr std::size_t kMaxHistoryPathBytes = 32'768;
inline constexpr std::size_t kMaxHistoryReasonBytes = 8'000;

// The one stored time form: UTC, nine fraction digits and "Z" (2024-05-01T12:00:00.250000000Z).
// Every stored time has this width, so the queries order and compare them as text.
std::string history_time(base::Timestamp t);

// An RFC 3339 date-time with any offset, in the history time form; otherwise "Review timestamp
// is not RFC3339" with the parser's error as its cause.
base::Result<std::string> check_review_timestamp(std::string_view text);

// Records `review`, saved at `review_path`, under `investigation` (the review's id when none).
// The file's metadata is read, never its contents; every recorded value comes from `review`,
// which is validated first (without the deep re-analysis) with `services`. On any failure
// nothing changes.
base::Result<HistoryReviewEntry> record_review_history(
    base::SqliteConnection& db, const model::Review& review,
    const std::filesystem::path& review_path, std::optional<std::string_view> investigation,
    const model::ReviewValidationServices& services, const base::Clock& clock);

// As record_review_history, for a review that has passed validation (as a deep load leaves it).
// The review's digest is worked out on `executor`.
base::Result<HistoryReviewEntry> record_validated_review_history(
    base::SqliteConnection& db, const model::Review& review,
    const std::filesystem::path& review_path, std::optional<std::string_view> investigation,
    const base::Clock& clock, base::Executor& executor);

// A recording made up to its commit: `commit` makes it last and gives its entry; dropped
// uncommitted, it is rolled back and the history is as it was.
class StagedHistoryRecord {
 public:
  base::Result<HistoryReviewEntry> commit() &&;

 private:
  friend base::Result<StagedHistoryRecord> stage_validated_review_history(
      base::SqliteConnection&, const model::Review&, const std::filesystem::path&,
      std::optional<std::string_view>, const base::Clock&, base::Executor&);
  StagedHistoryRecord(HistoryReviewEntry entry, base::SqliteTransaction transaction)
      : entry_(std::move(entry)), transaction_(std::move(transaction)) {}

  HistoryReviewEntry entry_;
  base::SqliteTransaction transaction_;
};

// Everything record_validated_review_history does before its commit.
base::Result<StagedHistoryRecord> stage_validated_review_history(
    base::SqliteConnection& db, const model::Review& review,
    const std::filesystem::path& review_path, std::optional<std::string_view> investigation,
    const base::Clock& clock, base::Executor& executor);

}  // namespace tallyport::history
