/*
 * Finds indicator candidates in CSV and JSON that come without a mapping, choosing for a value
 * between a typed reading and a free-text scan. CSV goes record by record from scan_csv_source,
 * which settles the header on the first record, to scan_csv_row, which picks the reading cell by
 * cell. JSON is walked by recursion in scan_json_source, which hands members of a known kind to
 * scan_typed_json_value. Findings and issues with single rows or members go into the
 * ExtractionState passed along, while a reader or nesting error ends the scan.
 */
#include "engine/internal/typed_sources.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/csv.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "engine/extraction.h"
#include "engine/internal/mapped_records.h"
#include "engine/internal/type_names.h"

namespace tallyport::engine {
namespace {

constexpr std::string_view kUnrecognisedType =
    "Unrecognized indicator type; values will be treated as untyped candidates";

// The comparison is exact, so names must arrive trimmed and lowered, as detect_header passes them.
bool is_type_column_name(std::string_view name) {
  return name == "indicator_type" || name == "ioc_type" || name == "type" || name == "kind";
}

// Neither a generic IP name nor a type name, and not blank.
bool is_unrecognised_type(std::string_view text) {
  return !base::trim(text).empty() && !is_generic_ip_type(text) &&
         !parse_mapped_type_name(text).has_value();
}

struct CsvHeader {
  std::vector<std::string> names;  // trimmed, ASCII letters lowered
  std::optional<std::size_t> type_column;
};

// One known word is enough to make the record a header: "Name, IPv4" gives the names "name" and
// "ipv4" through the second cell. With no such word the result is empty and the caller scans the
// record as data. The leftmost type column wins.
std::optional<CsvHeader> detect_header(const std::vector<std::string>& first) {
  CsvHeader header;
  bool marked = false;
  header.names.reserve(first.size());
  for (const auto& cell : first) {
    header.names.push_back(base::ascii_lower(base::trim(cell)));
    if (is_csv_header_word(header.names.back())) marked = true;
  }
  if (!marked) return std::nullopt;
  for (std::size_t i = 0; i < header.names.size(); ++i) {
    if (is_type_column_name(header.names[i])) {
      header.type_column = i;
      break;
    }
  }
  return header;
}

base::Status scan_csv_row(ExtractionState& state, const model::SourceInput& source,
                          const std::optional<CsvHeader>& header, std::size_t row,
                          const std::vector<std::string>& cells) {
  const std::string row_text = join_row_fields(cells);
  const EvidenceText evidence(row_text);  // digested once for all the row's cells

  // A plain index (npos for none) rather than an optional keeps g++'s flow analysis quiet.
  const std::size_t type_column =
      header && header->type_column ? *header->type_column : std::string::npos;
  // With no type column the index is npos, which is never below the cell count, so that case and a
  // row too short to reach the column both give a null pointer.
  const std::string* type_cell = type_column < cells.size() ? &cells[type_column] : nullptr;
  if (type_cell != nullptr && is_unrecognised_type(*type_cell)) {
    TP_TRY_STATUS(record_import_issue_text(state, source.name, fmt::format("row {}", row),
                                           *type_cell, kUnrecognisedType));
  }
  // The mismatch is only reported and the row is still scanned. With three header names and four
  // cells, the fourth cell has no name and is read as free text.
  if (header && cells.size() != header->names.size()) {
    TP_TRY_STATUS(record_import_issue(
        state, source.name, fmt::format("row {}", row), row_text,
        fmt::format("CSV row has {} columns; header has {}", cells.size(), header->names.size())));
  }

  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i == type_column) continue;
    const std::string& cell = cells[i];
    const bool named = header && i < header->names.size();
    std::string location = named
                               ? fmt::format("row {}, column {} ({})", row, i + 1, header->names[i])
                               : fmt::format("row {}, column {}", row, i + 1);
    if (!named) {
      TP_TRY_STATUS(extract_candidates(state, source, cell, location, evidence));
      continue;
    }
    const std::string& name = header->names[i];
    std::optional<model::IndicatorKind> kind = resolve_ip_kind(name, cell);
    if (!kind && type_cell != nullptr && is_value_field_name(name)) {
      kind = resolve_ip_kind(*type_cell, cell);
    }
    if (kind) {
      TP_TRY_STATUS(add_typed_candidate(state, source, *kind, cell, std::move(location), evidence));
    } else {
      TP_TRY_STATUS(extract_candidates(state, source, cell, location, evidence));
    }
  }
  return base::Ok{};
}

// Appends one key to a JSON pointer, escaping "~" and "/" so that a key cannot be taken for two
// path steps: "a/b~c" under "/x" gives "/x/a~1b~0c". Working byte by byte from the key keeps the
// "~" of an escape from being escaped again.
std::string member_path(const std::string& parent, std::string_view key) {
  std::string out = parent;
  out.reserve(parent.size() + key.size() + 1);
  out.push_back('/');
  for (char c : key) {
    if (c == '~') {
      out.append("~0");
    } else if (c == '/') {
      out.append("~1");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Error nesting_error() {
  return base::Error("JSON nesting exceeds 64 levels", base::ErrorKind::too_large);
}

// The first of the type keys that holds a string; keys are compared with case.
const base::json::Value::Object::value_type* find_type_key(const base::json::Value::Object& o) {
  // The order of this list decides, not the order in the object, and a member that is no string is
  // passed over: {"type": 5, "kind": "md5"} gives the "kind" entry. The result points into the
  // object and is valid only as long as that entry is.
  for (std::string_view key : {"type", "kind", "ioc_type", "indicator_type"}) {
    const auto it = o.find(key);
    if (it != o.end() && it->second.is_string()) return &*it;
  }
  return nullptr;
}

bool names_a_kind(std::string_view name) {
  return is_generic_ip_type(name) || parse_mapped_type_name(name).has_value();
}

}  // namespace

bool is_csv_header_word(std::string_view cell) {
  if (is_value_field_name(cell) || is_generic_ip_type(cell) || parse_mapped_type_name(cell)) {
    return true;
  }
  // These words mark a header without naming a kind, so a file headed "description,tags" does not
  // have its first row scanned as data.
  static constexpr std::string_view kWords[] = {
      "type", "kind", "tags", "source", "sources", "ioc_type", "description", "indicator_type"};
  for (std::string_view w : kWords) {
    if (cell == w) return true;
  }
  return false;
}

base::Status scan_csv_source(ExtractionState& state, const model::SourceInput& source) {
  base::CsvReader reader(skip_byte_order_marks(source.content));
  std::vector<std::string> cells;
  std::optional<CsvHeader> header;
  for (std::size_t record = 1;; ++record) {
    auto more = reader.next(cells);
    if (!more) {
      return std::move(more).error().context(
          fmt::format("Invalid CSV row {} in '{}'", record, base::echoed_text(source.name)));
    }
    if (!*more) return base::Ok{};
    // Only the first record can be a header. It still counts, so the first data row below it is
    // reported as row 2.
    if (record == 1) {
      header = detect_header(cells);
      if (header) continue;
    }
    TP_TRY_STATUS(scan_csv_row(state, source, header, record, cells));
  }
}

base::Status scan_json_source(ExtractionState& state, const model::SourceInput& source,
                              const base::json::Value& value, const std::string& path,
                              std::size_t depth) {
  // Depth grows by one for an array element or object member; a value at depth 64 is still read
  // and one at 65 ends the scan with an error.
  if (depth > kMaxTypedJsonDepth) return nesting_error();
  if (value.is_string()) {
    const std::string& text = value.as_string();
    return extract_candidates(state, source, text, "JSON " + (path.empty() ? "/" : path),
                              EvidenceText(text));
  }
  if (value.is_array()) {
    const auto& elements = value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      TP_TRY_STATUS(
          scan_json_source(state, source, elements[i], fmt::format("{}/{}", path, i), depth + 1));
    }
    return base::Ok{};
  }
  // Numbers, booleans and null hold no text to scan and are passed over without an issue.
  if (!value.is_object()) return base::Ok{};

  const auto& object = value.as_object();
  const auto* type_key = find_type_key(object);
  const std::string* type_text = type_key ? &type_key->second.as_string() : nullptr;
  if (type_text != nullptr && is_unrecognised_type(*type_text)) {
    // An unknown type matters only where a value key would have used it. An object such as
    // {"type": "report", "title": "x"} therefore records no issue.
    bool has_value_key = false;
    for (const auto& [key, member] : object) {
      if (is_value_field_name(key)) has_value_key = true;
    }
    if (has_value_key) {
      TP_TRY_STATUS(record_import_issue_text(state, source.name, "JSON " + path, *type_text,
                                             kUnrecognisedType));
    }
  }
  const bool typed_values = type_text != nullptr && names_a_kind(*type_text);

  // Written only once a typed member needs it: most objects have none.
  std::string context_text;
  std::optional<EvidenceText> context;
  // Builds the evidence on first use and returns the same one afterwards, so the object is written
  // out at most once. The text is declared outside the lambda and before the evidence, so it lasts
  // as long as the evidence does.
  const auto object_context = [&]() -> const EvidenceText& {
    if (!context) {
      context_text = clip_text(base::json::to_compact(value), kContextChars);
      context.emplace(context_text);
    }
    return *context;
  };

  for (const auto& [key, member] : object) {
    // Comparing addresses skips just the entry that was chosen as type key. In {"type": "md5",
    // "kind": "x"} the "kind" member is still scanned as an ordinary one.
    if (type_key != nullptr && &key == &type_key->first) continue;
    const std::string child = member_path(path, key);
    // A key that names a kind wins over the object's type field: in {"type": "domain", "md5": "a",
    // "value": "b"}, "a" is read as md5 and "b" as domain.
    if (names_a_kind(key)) {
      TP_TRY_STATUS(
          scan_typed_json_value(state, source, key, member, child, object_context(), depth + 1));
    } else if (typed_values && is_value_field_name(key)) {
      TP_TRY_STATUS(scan_typed_json_value(state, source, *type_text, member, child,
                                          object_context(), depth + 1));
    } else {
      TP_TRY_STATUS(scan_json_source(state, source, member, child, depth + 1));
    }
  }
  return base::Ok{};
}

base::Status scan_typed_json_value(ExtractionState& state, const model::SourceInput& source,
                                   std::string_view type_name, const base::json::Value& value,
                                   const std::string& path, const EvidenceText& context,
                                   std::size_t depth) {
  if (depth > kMaxTypedJsonDepth) return nesting_error();
  if (value.is_string()) {
    const std::string& text = value.as_string();
    // The kind is settled for each string, so an array under "ip" may mix IPv4 and IPv6 values.
    const auto kind = resolve_ip_kind(type_name, text);
    if (!kind) return base::Error("Unknown typed field");
    return add_typed_candidate(state, source, *kind, text, "JSON " + path, context);
  }
  if (value.is_array()) {
    const auto& elements = value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      TP_TRY_STATUS(scan_typed_json_value(state, source, type_name, elements[i],
                                          fmt::format("{}/{}", path, i), context, depth + 1));
    }
    return base::Ok{};
  }
  // Anything else, null and objects included, becomes an issue holding the value's JSON. An object
  // here is not searched for members, and the scan goes on after it.
  return record_import_issue(
      state, source.name, "JSON " + path, base::json::to_compact(value),
      fmt::format("Typed {} field must contain a string or an array of strings", type_name));
}

}  // namespace tallyport::engine
