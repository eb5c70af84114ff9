#pragma once

// The stored shared investigations: the statements of a save, the current revision and text,
// the storage totals, and the row readers of the list and the sightings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "model/review.h"

namespace tallyport::server {

// A save is refused once this many versions are stored, or when the stored texts and the new
// one together would exceed kMaxSharedReviewStoreBytes.
inline constexpr std::int64_t kMaxSharedReviewVersions = 10000;
inline constexpr std::int64_t kMaxSharedReviewStoreBytes = std::int64_t{1} << 30;

// The current revision of an investigation; none when it was never saved.
base::Result<std::optional<std::int64_t>> shared_review_revision_row(base::SqliteConnection& db,
                                                                     std::string_view id);

struct SharedReviewRow {
  std::int64_t revision = 0;
  std::string review_json;
};
// The current revision and its stored text; none when it was never saved.
base::Result<std::optional<SharedReviewRow>> shared_review_row(base::SqliteConnection& db,
                                                               std::string_view id);

// Every stored version of all investigations together and the UTF-8 bytes of their texts.
struct SharedReviewStorage {
  std::int64_t versions = 0;
  std::int64_t bytes = 0;
};
base::Result<SharedReviewStorage> query_shared_review_storage(base::SqliteConnection& db);

// Who saved a revision with the submission flag, and when.
struct SharedReviewSubmission {
  std::string actor_id;
  std::string submitted_at;
};

// The writes of one save inside the caller's transaction, in the order the references need:
// the current row, the version (`review_json` is the review's compact text), one sighting per
// indicator, and the submission when there is one.
base::Status write_shared_review_revision(base::SqliteConnection& db, const model::Review& review,
                                          const std::string& review_json, std::int64_t revision,
                                          const std::string& updated_at,
                                          const std::optional<SharedReviewSubmission>& submission);

// A row of id, revision, title, updated_at and the submission flag as a list entry.
base::Result<base::json::Value> map_shared_investigation_row(const base::SqliteStatement& row);
// A row of id, revision, title, decision and observations as a sighting.
base::Result<base::json::Value> map_shared_sighting_row(const base::SqliteStatement& row);

// The newest 1,000 investigations, latest save first.
base::Result<base::json::Value> list_shared_investigation_rows(base::SqliteConnection& db);
// The first 100 sightings of an indicator: latest saved investigation first, within one the
// highest revision first.
base::Result<base::json::Value> shared_sighting_rows(base::SqliteConnection& db,
                                                     std::string_view indicator_id);

}  // namespace tallyport::server
