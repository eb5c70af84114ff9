#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "evidence/budget.h"
#include "evidence/external_tools.h"
#include "evidence/text_decoding.h"

namespace tallyport::evidence {

// Where the walk found a file: named as an input path itself, or inside a folder named (whose
// other files a refusal of this one stops too). An archive's members are named.
enum class FileFound : std::uint8_t { named, in_folder };

// Imports the bytes of one file or archive member named `name`: decides its kind by the
// type name and leading bytes, turns it into text and appends one source to the budget,
// or expands a ZIP archive into further imports. `archive_depth` is 0 for a file reached
// by the walk and one more for each enclosing archive.
base::Status import_evidence_file(std::string_view name, std::string_view bytes,
                                  EvidenceBudget& budget, unsigned archive_depth,
                                  const ExtractorOptions& tools = {},
                                  FileFound found = FileFound::named);

}  // namespace tallyport::evidence
