#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "evidence/budget.h"
#include "evidence/external_tools.h"

namespace tallyport::evidence {

enum class Utf16Order { little_endian, big_endian };

// Imports the bytes of one file or archive member named `name`: decides its kind by the
// type name and leading bytes, turns it into text and appends one source to the budget,
// or expands a ZIP archive into further imports. `archive_depth` is 0 for a file reached
// by the walk and one more for each enclosing archive.
base::Status import_evidence_file(std::string_view name, std::string_view bytes,
                                  EvidenceBudget& budget, unsigned archive_depth,
                                  const ExtractorOptions& tools = {});

// Text of a structured file or of a file with a UTF-16 byte-order mark: BOM-marked UTF-16
// or UTF-8 (leading U+FEFF removed), without U+0000.
base::Result<std::string> decode_structured_text(std::string_view bytes);

// The 16-bit code units of an even number of bytes, two bytes each in `order`.
std::vector<char16_t> decode_utf16_units(std::string_view bytes, Utf16Order order);

}  // namespace tallyport::evidence
