/*
 * Checks an export's column list against the fixed field names and the size limits, handing the
 * caller either Ok or one message to show.
 */
#include "engine/export_columns.h"

#include <algorithm>

#include "base/range_text.h"
#include "base/text.h"

namespace tallyport::engine {

namespace {

constexpr std::size_t kMaxHeadingBytes = 200;

}  // namespace

bool is_export_field(std::string_view field) {
  return std::ranges::find(kExportFields, field) != kExportFields.end();
}

base::Status validate_export_columns(const std::vector<model::ExportColumn>& columns) {
  if (columns.empty() || columns.size() > kMaxExportColumns) {
    return base::Error(
        base::out_of_range_text("The number of output columns", 1, kMaxExportColumns));
  }
  for (const auto& column : columns) {
    if (!is_export_field(column.field)) {
      return base::Error("Unknown output column " + base::echoed_text(column.field));
    }
    // Only the blank test trims; the limit counts the heading as given, in bytes, so 101 two-byte
    // letters make 202 and are refused.
    if (base::trim(column.heading).empty() || column.heading.size() > kMaxHeadingBytes) {
      return base::Error(base::out_of_range_text("Column headings", 1, kMaxHeadingBytes, "bytes"));
    }
  }
  return base::Ok{};
}

}  // namespace tallyport::engine
