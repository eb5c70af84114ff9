#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "engine/extraction_state.h"
#include "model/enums.h"
#include "model/review.h"

namespace tallyport::engine {

// Most records a mapped JSON document may hold.
inline constexpr std::size_t kMaxMappedJsonRecords = 250'000;
// Deepest value a mapped JSON document may hold below its top-level value.
inline constexpr std::size_t kMaxMappedJsonDepth = 64;

// The fields of a CSV record exactly as read, joined with " | ": a row's evidence text and
// the raw text of its column-count issue.
std::string join_row_fields(const std::vector<std::string>& fields);

// The content after any number of leading U+FEFF, which CSV and JSON sources ignore.
std::string_view skip_byte_order_marks(std::string_view content);

// A value of a known kind found in structured input: canonicalised (trimmed of white
// space first) and recorded as an observation with `evidence` as its context, or as the
// import issue "Invalid {kind}: {error}". An empty value records nothing. The state's
// evidence digest becomes that of `evidence` in every case.
base::Status add_typed_candidate(ExtractionState& state, const model::SourceInput& source,
                                 model::IndicatorKind kind, std::string_view value,
                                 std::string location, const EvidenceText& evidence);

// The JSON reader of analyses with field mappings: an ordinary parse that also refuses
// nesting more than 64 levels below the top, a key repeated in one object, and numbers no
// double can hold.
base::Result<base::json::Value> read_mapped_json(std::string_view text);

}  // namespace tallyport::engine
