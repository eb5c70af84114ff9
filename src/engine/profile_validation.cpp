/*
 * Refuses profiles and field mappings whose contents break a limit or contradict themselves,
 * reporting the first problem met. validate_profile goes from cheap scalar checks to totals over
 * the warning lists, then to the caller's check of each list, and ends in validate_columns.
 * validate_field_mapping stands apart and shares only the blank test and the short-text limit.
 * Nothing is kept between calls.
 */
#include "engine/profile_validation.h"

#include <fmt/format.h>

#include <bitset>
#include <cstdint>

#include "base/limits.h"
#include "base/range_text.h"
#include "base/text.h"
#include "engine/export_columns.h"

namespace tallyport::engine {

namespace {

constexpr std::size_t kMaxShortTextBytes = 256;
constexpr std::size_t kMaxLists = 100;
constexpr std::uint64_t kMaxListEntries = 100000;

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

std::string export_field_list() {
  std::string out;
  for (std::string_view field : kExportFields) {
    if (!out.empty()) out += ", ";
    out += field;
  }
  return out;
}

base::Status validate_columns(const std::vector<model::ExportColumn>& columns) {
  if (columns.empty() || columns.size() > kMaxExportColumns) {
    return base::Error(
        base::out_of_range_text("The number of export columns", 1, kMaxExportColumns));
  }
  for (const auto& column : columns) {
    if (!is_export_field(column.field)) {
      return base::Error(fmt::format("Unknown export field '{}'; supported fields: {}",
                                     base::echoed_text(column.field), export_field_list()));
    }
    // Blankness is judged on the trimmed heading but length on the untrimmed bytes, so 100
    // characters of three bytes each are refused at 300. A heading of spaces alone gets the same
    // range message as one that is too long.
    if (is_blank(column.heading) || column.heading.size() > kMaxShortTextBytes) {
      return base::Error(
          base::out_of_range_text("Export headings", 1, kMaxShortTextBytes, "bytes"));
    }
  }
  return base::Ok{};
}

}  // namespace

base::Status validate_profile(const model::Profile& profile, WarningListCheck check_list) {
  if (profile.schema_version != 1) {
    return base::Error(
        fmt::format("Unsupported profile schema version {}", profile.schema_version));
  }
  if (is_blank(profile.name)) return base::Error("Profile name cannot be empty");
  if (profile.name.size() > kMaxShortTextBytes || profile.id.size() > kMaxShortTextBytes) {
    return base::Error("Profile name/id exceeds 256 bytes", base::ErrorKind::too_large);
  }
  if (profile.allowed_types.empty()) return base::Error("Choose at least one indicator type");
  // One bit per kind finds a duplicate in a single pass. The bitset's operator[] checks no bounds,
  // so every kind must have a value below enum_size.
  std::bitset<model::enum_size<model::IndicatorKind>()> seen;
  for (model::IndicatorKind kind : profile.allowed_types) {
    const auto index = static_cast<std::size_t>(kind);
    if (seen[index]) return base::Error("Profile contains duplicate indicator types");
    seen[index] = true;
  }
  if (profile.warning_lists.size() > kMaxLists) {
    return base::Error("At most 100 warning lists are supported per profile");
  }
  // Totals run over all lists together, so splitting entries among lists does not raise the limit.
  // They are settled before check_list runs, which therefore sees only profiles of bounded size.
  std::uint64_t entries = 0;
  std::uint64_t entry_bytes = 0;
  for (const auto& list : profile.warning_lists) {
    entries += list.list.size();
    for (const auto& entry : list.list) entry_bytes += entry.size();
  }
  if (entries > kMaxListEntries)
    return base::Error("Profile exceeds 100,000 warning list entries", base::ErrorKind::too_large);
  if (entry_bytes > base::kMaxTextBytes) {
    return base::Error("Warning list entries exceed 20 MiB combined limit");
  }
  for (const auto& list : profile.warning_lists) {
    if (auto s = check_list(list); !s) return s;
  }
  return validate_columns(profile.export_settings.columns);
}

base::Status validate_field_mapping(const model::FieldMapping& mapping) {
  if (is_blank(mapping.value_field) || mapping.value_field.size() > kMaxShortTextBytes) {
    return base::Error(base::out_of_range_text("Value field", 1, kMaxShortTextBytes, "bytes"));
  }
  // Equal has_value() results mean that both or neither are set.
  if (mapping.type_field.has_value() == mapping.fixed_kind.has_value()) {
    return base::Error("Choose exactly one type_field or fixed_kind");
  }
  if (mapping.type_field) {
    const std::string& type_field = *mapping.type_field;
    // The comparison is on exact bytes without trimming, so "kind" and "kind " count as different
    // fields.
    if (is_blank(type_field) || type_field.size() > kMaxShortTextBytes ||
        type_field == mapping.value_field) {
      return base::Error("Type field must be a different, nonempty field of at most 256 bytes");
    }
  }
  return base::Ok{};
}

}  // namespace tallyport::engine
