#pragma once

#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "engine/extraction_state.h"
#include "model/review.h"

namespace tallyport::engine {

// Deepest JSON value a typed JSON source may hold below its top-level value.
inline constexpr std::size_t kMaxTypedJsonDepth = 64;

// Whether a cell of the first CSV row, already trimmed and lower-cased, marks that row as
// a header row.
bool is_csv_header_word(std::string_view cell);

// Scans a CSV source without a mapping: columns or type cells that name a kind make typed
// candidates, every other cell is free text. Each row's text is the evidence of its cells.
base::Status scan_csv_source(ExtractionState& state, const model::SourceInput& source);

// Scans a parsed JSON value at `path` (a JSON pointer, empty for the top) and `depth`.
base::Status scan_json_source(ExtractionState& state, const model::SourceInput& source,
                              const base::json::Value& value, const std::string& path,
                              std::size_t depth);

// Scans a value found under a key or type field that names a kind; `context` is the
// evidence of every candidate found in it.
base::Status scan_typed_json_value(ExtractionState& state, const model::SourceInput& source,
                                   std::string_view type_name, const base::json::Value& value,
                                   const std::string& path, const EvidenceText& context,
                                   std::size_t depth);

}  // namespace tallyport::engine
