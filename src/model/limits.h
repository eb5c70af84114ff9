#pragma once

#include <cstddef>

namespace tallyport::model {

// Limits that a review's inputs meet wherever they come from (files, folders, archives,
// captures, external tools, collection, workflow runs), so that whatever is read can be saved
// as one review.

// The most text one review holds, all its sources together: 20 MiB.
inline constexpr std::size_t kMaxEvidenceTextBytes = 20 * 1024 * 1024;
// The most sources one review holds.
inline constexpr std::size_t kMaxReviewSources = 200;

}  // namespace tallyport::model
