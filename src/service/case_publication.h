#pragma once

// Publishing one review of a case: the bundle ZIP is created new (never replacing a file) and
// a `ReleaseRecord` freezing the published review is appended to the case.
//
// Every check that could stop the case save (the case validation with its new record, the
// stored document's protected publications, the document cap) runs before the bundle is
// written, so a bundle is only left without its record when the final disk write fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/case.h"
#include "model/review.h"
#include "service/data_directory.h"
#include "service/publication_bundle.h"
#include "service/store_context.h"

namespace tallyport::service {

inline constexpr std::string_view kUnsavedCaseRecordMessage =
    "The bundle was written, but its case record could not be saved. The original case is "
    "unchanged; keep the bundle and retry after fixing the disk error.";

// Publishes `review` (the caller's copy of a review stored in `c` under the same id) as a
// bundle at `output`. On success `c` becomes the saved case, which holds this copy of the
// review and the new record, and the record is returned; on failure `c` is unchanged.
base::Result<model::ReleaseRecord> publish_case_review(const DataDirectory& store, model::Case& c,
                                                       const model::Review& review,
                                                       const std::filesystem::path& output,
                                                       const StoreContext& context);

// Opens the case `case_id` and publishes its review `review_id` (the most recently added one
// without an identifier) as a bundle at `output`, as `publish_case_review` does. A refusal of
// the review's decisions names the review in its cause.
base::Result<model::ReleaseRecord> publish_case(const DataDirectory& store,
                                                std::string_view case_id,
                                                const std::optional<std::string>& review_id,
                                                const std::filesystem::path& output,
                                                const StoreContext& context);

}  // namespace tallyport::service
