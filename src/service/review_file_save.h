#pragma once

// Saving a review to a file the analyst chose: the file itself, the team-binding sidecar beside
// it and the record of the saved file in the data directory's history. The desktop's "Save
// review…" and "Save a copy…" use it; so may any other front end that saves a review file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "model/review.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::service {

// The team server binding of a review: which shared review it is and at which revision. It is
// kept for display and for the sidecar; it never chooses where a credential goes.
struct ReviewBinding {
  std::string server;
  std::string review_id;
  std::int64_t revision = 0;
  bool operator==(const ReviewBinding&) const = default;
};

// How the two steps after the file itself went. A failure of either leaves the saved file as it
// is.
struct SavedReviewFile {
  base::Status sidecar;  // the sidecar written, or a stale one removed
  base::Status indexed;  // the history record
};

// Validates `review` and replaces `path` with it (the only failure of the whole save); then
// writes the sidecar of `binding` when it names this review, or removes any sidecar left from
// an earlier save; then records the file in the history of `store`.
base::Result<SavedReviewFile> save_review_file(const DataDirectory& store,
                                               const model::Review& review,
                                               const std::filesystem::path& path,
                                               const std::optional<ReviewBinding>& binding,
                                               const StoreContext& services);

// What the save says: "Review saved and indexed at {}", or "Review saved to {}; history
// indexing failed: {}"; a sidecar that could not be saved replaces either with "Review saved;
// team binding could not be saved: {}". Errors are shown with their causes.
std::string saved_review_notice(const std::filesystem::path& path, const SavedReviewFile& saved);

}  // namespace tallyport::service
