#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/json/value.h"
#include "base/result.h"
#include "engine/extraction_state.h"
#include "model/enums.h"
#include "model/field_mapping.h"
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

// Reads a CSV source through its mapping: the first record is the header row; each later
// record is one indicator. Header problems end the analysis; record problems are issues.
// With an `executor`, a state that defers its observations takes a large source's records in
// stretches recorded on the executor's threads, which adds what reading them in turn adds.
base::Status import_mapped_csv(ExtractionState& state, const model::SourceInput& source,
                               const model::FieldMapping& mapping,
                               base::Executor* executor = nullptr);

// Reads a parsed JSON document through its mapping: a top-level array of record objects.
base::Status import_mapped_json(ExtractionState& state, const model::SourceInput& source,
                                const base::json::Value& document,
                                const model::FieldMapping& mapping);

// Imports one record (a JSON object value of field name to value) at `location`.
base::Status import_mapped_record(ExtractionState& state, const model::SourceInput& source,
                                  const base::json::Value& record,
                                  const model::FieldMapping& mapping, std::string location);

// Reads one CSV or JSON source as the analysis routes it: through `mapping` when there is
// one, else as a typed source. `mapped_analysis` (the analysis was given a mapping table,
// whether or not it names this source) selects the mapped JSON reader. A document that
// cannot be read fails with "Invalid JSON in '{name}'" and the reader's error as cause.
base::Status route_structured_source(ExtractionState& state, const model::SourceInput& source,
                                     const model::FieldMapping* mapping, bool mapped_analysis,
                                     base::Executor* executor = nullptr);

}  // namespace tallyport::engine
