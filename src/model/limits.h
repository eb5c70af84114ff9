#pragma once

#include <cstddef>

namespace tallyport::model {

// Limits that a review's inputs meet wherever they come from (files, folders, archives,
// captures, external tools, collection, workflow runs), so that whatever is read can be saved
// as one review. The most text it holds is base::kMaxTextBytes.

// The most sources one review holds.
inline constexpr std::size_t kMaxReviewSources = 200;

}  // namespace tallyport::model
