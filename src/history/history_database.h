#pragma once

// The history index, "history.sqlite3" in the data directory: which saved reviews were indexed
// and which indicators each held, with the decision taken on each. It keeps references and
// per-indicator summaries only, never evidence.
//
// Identity, in the database header: user_version 1 and application_id "TPHX" (0x54504858).
// Both 0 means a blank file, which is initialised; any other pair is refused. The file holds at
// most 1 GiB of pages, enforced per connection through max_page_count.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::history {

inline constexpr std::string_view kHistoryFileName = "history.sqlite3";
// "TPHX" read as a big-endian 32-bit integer.
inline constexpr std::int64_t kHistoryApplicationId = 0x54504858;
inline constexpr std::int64_t kHistoryUserVersion = 1;
inline constexpr std::int64_t kHistoryMaxBytes = std::int64_t{1} << 30;

// The schema, run once as one batch when a blank file is initialised. SQLite keeps these
// statement texts in the file, so the text is part of the format.
inline constexpr std::string_view kHistorySchema =
    "\n"
    "CREATE TABLE reviews (\n"
    "    review_id TEXT PRIMARY KEY,\n"
    "    investigation TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    review_at TEXT NOT NULL,\n"
    "    indexed_at TEXT NOT NULL,\n"
    "    review_path TEXT NOT NULL,\n"
    "    review_sha256 TEXT NOT NULL,\n"
    "    indicator_count INTEGER NOT NULL CHECK(indicator_count >= 0)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE sightings (\n"
    "    indicator_id TEXT NOT NULL,\n"
    "    review_id TEXT NOT NULL REFERENCES reviews(review_id) ON DELETE CASCADE,\n"
    "    observations INTEGER NOT NULL CHECK(observations > 0),\n"
    "    distinct_contents INTEGER NOT NULL CHECK(distinct_contents > 0),\n"
    "    decision TEXT NOT NULL CHECK(decision IN ('keep','exclude','needs_review')),\n"
    "    reason TEXT NOT NULL,\n"
    "    decision_at TEXT NOT NULL,\n"
    "    PRIMARY KEY(indicator_id, review_id)\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX sightings_review ON sightings(review_id);\n"
    "CREATE INDEX reviews_date ON reviews(review_at DESC, review_id);\n";
static_assert(kHistorySchema.size() == 897,
              "the schema's text is part of the history file's format (SQLite keeps it in the "
              "file): a change to it is a change of the format");

// Opens the history database of the data directory at `data_directory`, creating the file and
// its schema when absent, with this connection's settings applied: foreign keys on, untrusted
// schema, secure delete, a 5,000 ms busy timeout and the size cap. Used for one operation and
// then closed by the caller. A refused file is left exactly as it was.
base::Result<base::SqliteConnection> open_history(const std::filesystem::path& data_directory);

}  // namespace tallyport::history
