#pragma once

// The read side of the history index and its one deletion. Results are advisory: they report
// when reviews were created and what was decided in them, as the interpretation text says.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"
#include "history/history_records.h"
#include "model/enums.h"

namespace tallyport::history {

inline constexpr std::uint64_t kMaxHistoryLimit = 500;

// The earlier sightings of one indicator, newest review first, at most `limit` (1 to 500). The
// text may be canonical or defanged.
base::Result<IndicatorHistory> find_indicator_history(base::SqliteConnection& db,
                                                      model::IndicatorKind kind,
                                                      std::string_view text, std::uint64_t limit);

// The indexed reviews, newest creation time first (equal times by ascending id), at most `limit`.
base::Result<std::vector<HistoryReviewEntry>> list_history_reviews(base::SqliteConnection& db,
                                                                   std::uint64_t limit);

// Removes one indexed review with its sightings; true when an entry was removed. The review file
// is never touched.
base::Result<bool> forget_history_review(base::SqliteConnection& db, std::string_view review_id);

}  // namespace tallyport::history
