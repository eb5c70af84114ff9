#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/profile.h"

namespace tallyport::engine {

// The data an export column can hold, in the order messages list them.
inline constexpr std::array<std::string_view, 10> kExportFields = {
    "type",      "value",    "decision",    "reason",       "sources",
    "locations", "warnings", "occurrences", "first_source", "id"};

inline constexpr std::size_t kMaxExportColumns = 32;

bool is_export_field(std::string_view field);

// The column check of the CSV export: 1 to 32 columns, each with a known field (case
// matters) and a heading that is not blank and at most 200 bytes. The first problem wins;
// repeated fields and headings are fine.
base::Status validate_export_columns(const std::vector<model::ExportColumn>& columns);

}  // namespace tallyport::engine
