/*
 * Turns CSV and JSON sources into observations and import issues on an ExtractionState.
 * route_structured_source picks the path by format and by whether a field mapping is given. With a
 * mapping, each CSV row or JSON array element reaches import_mapped_record as a JSON object, and
 * its value goes on to add_typed_candidate. A fault in one record is recorded as an issue and the
 * import continues, whereas a fault in the document, such as a missing column, is returned as an
 * error. Large CSV sources can be read in parallel stretches and merged in order, with reading in
 * turn as the fallback.
 */
#include "engine/internal/mapped_records.h"

#include <fmt/format.h>

#include <memory>
#include <set>
#include <vector>

#include "base/csv.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/parallel.h"
#include "base/text.h"
#include "engine/canonical.h"
#include "engine/internal/type_names.h"
#include "engine/internal/typed_sources.h"

namespace tallyport::engine {
using base::json::Value;

std::string join_row_fields(const std::vector<std::string>& fields) {
  std::size_t size = 0;
  // Counts a separator for every field, one more than is written, so the appends never outgrow the
  // reserve: "a" and "b" reserve 8 bytes for the 5 of "a | b".
  for (const auto& f : fields) size += f.size() + 3;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.append(" | ");
    out.append(fields[i]);
  }
  return out;
}

// Drops every leading mark, not just the first. The result is a view into `content` and lives no
// longer than it does.
std::string_view skip_byte_order_marks(std::string_view content) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  return content;
}

// A blank value adds nothing and still returns Ok, so a caller that wants it reported must test
// for it first. A value that cannot be canonicalised becomes an issue rather than an error. On
// success the untrimmed value is recorded next to the canonical one.
base::Status add_typed_candidate(ExtractionState& state, const model::SourceInput& source,
                                 model::IndicatorKind kind, std::string_view value,
                                 std::string location, const EvidenceText& evidence) {
  // The digest travels through the state instead of as an argument, so it has to be set before
  // record_observation is called.
  if (state.evidence_digests) state.evidence_sha256 = evidence.sha256();
  const std::string_view trimmed = base::trim(value);
  if (trimmed.empty()) return base::Ok{};
  auto canonical = canonicalise_candidate(trimmed, kind);
  if (!canonical) {
    return record_import_issue(
        state, source.name, std::move(location), value,
        fmt::format("Invalid {}: {}", model::as_text(kind), canonical.error().message()));
  }
  return record_observation(state, source, kind, std::move(canonical).value(), value,
                            std::move(location), evidence.text(), {});
}

namespace {

using base::json::JsonReader;
using base::json::JsonResult;

// Builds the value by recursion, refusing repeated keys and values nested too deeply. Depth counts
// from 0 at the document's own value: in [{"a":1}] the array is at 0, the object at 1 and the
// number at 2. The first error is passed straight up through every level.
JsonResult<Value> read_mapped_value(JsonReader& reader, std::size_t depth) {
  const int c = reader.peek_ws();
  // Tested before the kind of value is looked at, so a scalar one level too deep is refused just
  // like an array or object.
  if (depth > kMaxMappedJsonDepth) {
    return reader.error_peek("Mapped JSON exceeds maximum nesting depth");
  }
  if (c == '[') {
    // enter and leave must stay paired on the path that succeeds; the error returns skip leave
    // because the whole read is given up then.
    if (auto s = reader.enter(); !s) return std::move(s).error();
    reader.eat();
    Value::Array items;
    for (bool first = true;;) {
      auto more = reader.next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) break;
      auto item = read_mapped_value(reader, depth + 1);
      if (!item) return item;
      items.push_back(std::move(item).value());
    }
    reader.leave();
    if (auto s = reader.end_array(); !s) return std::move(s).error();
    return Value(std::move(items));
  }
  if (c == '{') {
    if (auto s = reader.enter(); !s) return std::move(s).error();
    reader.eat();
    Value::Object members;
    for (bool first = true;;) {
      std::string_view key_view;
      auto more = reader.next_key(first, key_view);
      if (!more) return std::move(more).error();
      if (!*more) break;
      std::string key(key_view);
      // Checked before the value is read, so {"a":1,"a":2} fails at the second "a" instead of one
      // value silently winning.
      if (members.count(key) != 0) {
        return reader.error_here(
            fmt::format("Duplicate JSON object key '{}'", base::echoed_text(key)));
      }
      if (auto s = reader.colon(); !s) return std::move(s).error();
      auto member = read_mapped_value(reader, depth + 1);
      if (!member) return member;
      members.emplace(std::move(key), std::move(member).value());
    }
    reader.leave();
    if (auto s = reader.end_object(); !s) return std::move(s).error();
    return Value(std::move(members));
  }
  auto scalar = reader.read_value();
  // JSON has no literal for infinity or NaN, so the reader's one refusal of a number that
  // no double holds is the non-finite case.
  if (!scalar && scalar.error().text_fault == base::json::TextFault::number_out_of_range) {
    scalar.error().message = "JSON number is not finite";
  }
  return scalar;
}

// One value that only JSON white space may follow.
template <typename Read>
base::Result<Value> read_document(std::string_view text, Read&& read) {
  JsonReader reader(text, JsonReader::Holding::text);
  auto value = read(reader);
  if (!value) return value.error().to_error();
  if (auto end = reader.finish(); !end) return end.error().to_error();
  return std::move(value).value();
}

// The standard reader: nesting up to its own limit, the last of a repeated key kept.
base::Result<Value> read_json(std::string_view text) {
  return read_document(text, [](JsonReader& reader) { return reader.read_value(); });
}

}  // namespace

// Stricter than read_json: a document with a repeated key is accepted there and refused here.
base::Result<Value> read_mapped_json(std::string_view text) {
  return read_document(text, [](JsonReader& reader) { return read_mapped_value(reader, 0); });
}

namespace {

// What one record adds: an issue for a record the reader refused or of another width than the
// header, else the record's candidates.
base::Status import_csv_record(ExtractionState& state, const model::SourceInput& source,
                               const model::FieldMapping& mapping,
                               const std::vector<std::string>& header, std::size_t row,
                               const base::Result<bool>& read, std::vector<std::string>& fields) {
  std::string location = fmt::format("row {}", row);
  if (!read) {
    // The raw text is left empty, since a refused record has no fields to rely on.
    return record_import_issue(state, source.name, std::move(location), "",
                               "Invalid CSV record: " + read.error().message());
  }
  // Besides reporting the row, this keeps fields[i] in range in the loop over the header below.
  if (fields.size() != header.size()) {
    return record_import_issue(
        state, source.name, std::move(location), join_row_fields(fields),
        fmt::format("CSV row has {} columns; header has {}", fields.size(), header.size()));
  }
  Value::Object record;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Moves the text out of `fields`, so the caller must not use the old contents again before the
    // next read refills them. Header names are already known to be distinct, so no column is lost.
    record.emplace(header[i], Value(std::move(fields[i])));
  }
  return import_mapped_record(state, source, Value(std::move(record)), mapping,
                              std::move(location));
}

// The records from `reader` on, the first being row `row`, until it is exhausted.
base::Status import_csv_records(ExtractionState& state, const model::SourceInput& source,
                                const model::FieldMapping& mapping,
                                const std::vector<std::string>& header, base::CsvReader& reader,
                                std::size_t row) {
  std::vector<std::string> fields;
  for (;; ++row) {
    auto more = reader.next(fields);
    // Only a clean end stops the loop. A refused record goes on to become an issue and still takes
    // up a row number, which relies on the reader moving past it.
    if (more && !*more) return base::Ok{};
    TP_TRY_STATUS(import_csv_record(state, source, mapping, header, row, more, fields));
  }
}

// Below this many bytes of records a source is read in turn: stretches would cost more than
// they save.
constexpr std::size_t kStretchedCsvBytes = 256 * 1024;

// A stretch of records: its bytes and its first row.
struct CsvStretch {
  std::string_view text;
  // Counted in the whole source, not within the stretch, so that locations read the same as when
  // the source is read in turn.
  std::size_t row = 0;
};

// The records after the header, `reader`'s position, cut at record boundaries into about
// `count` stretches.
std::vector<CsvStretch> cut_csv_records(std::string_view text, base::CsvReader reader,
                                        std::size_t row, std::size_t count) {
  // The 1 added keeps the step above zero and the number of stretches within `count`: 1,000,000
  // bytes in 16 stretches give a step of 62,501. `reader` is a copy, so the caller's own position
  // does not move.
  const std::size_t step = (text.size() - reader.position()) / count + 1;
  std::vector<CsvStretch> stretches;
  std::size_t start = reader.position();
  std::size_t start_row = row;
  std::vector<std::string> fields;
  for (;; ++row) {
    const std::size_t at = reader.position();
    // Tested only between records, so a quoted field containing line breaks is never split. A
    // stretch can run past the step by up to the rest of one record.
    if (at - start >= step) {
      stretches.push_back({text.substr(start, at - start), start_row});
      start = at;
      start_row = row;
    }
    auto more = reader.next(fields);
    if (more && !*more) break;
  }
  // Whatever is left forms the last stretch, so there is always at least one.
  stretches.push_back({text.substr(start), start_row});
  return stretches;
}

// The records in stretches, each into a state of its own on the executor's threads, joined to
// `state` in order; false (and `state` untouched) when a stretch failed or the stretches do not
// fit together within the limits, for the records to be read in turn, which then meets the
// failure at its place.
bool import_csv_stretches(ExtractionState& state, const model::SourceInput& source,
                          const model::FieldMapping& mapping,
                          const std::vector<std::string>& header, std::string_view text,
                          const base::CsvReader& reader, base::Executor& executor) {
  // Row 2 is the first after the header. Asking for twice as many stretches as threads evens out
  // the work when some take longer; a concurrency of 4 gives at most 8.
  const std::vector<CsvStretch> stretches =
      cut_csv_records(text, reader, 2, executor.concurrency() * 2);
  const std::size_t count = stretches.size();
  std::vector<std::unique_ptr<ExtractionState>> parts(count);
  // Not a vector of bool, which packs its elements into shared words: tasks writing neighbouring
  // flags at the same time would race. Each task writes only the slots of its own index.
  std::vector<char> recorded(count, 0);
  base::for_each_index(executor, count, 1, [&](std::size_t k) {
    // Every stretch records into its own state, so tasks do not append to a common one. The digest
    // setting is copied because add_typed_candidate consults it on the part, not on `state`.
    auto part = std::make_unique<ExtractionState>(state.profile, state.context_windows, state.clock,
                                                  state.canonical_cache);
    part->defer_observations = true;
    part->is_part = true;
    part->evidence_digests = state.evidence_digests;
    base::CsvReader records(stretches[k].text);
    recorded[k] =
        import_csv_records(*part, source, mapping, header, records, stretches[k].row).has_value();
    parts[k] = std::move(part);
  });
  std::vector<ExtractionState*> joined;
  // Going by index keeps the parts in source order, whichever task ended first. `joined` only
  // borrows the states; `parts` owns them until the return.
  for (std::size_t k = 0; k < count; ++k) {
    if (!recorded[k]) return false;
    joined.push_back(parts[k].get());
  }
  // Has to come before merge_parts: once rows are merged, falling back to reading in turn would
  // record them a second time.
  if (!parts_fit(state, joined)) return false;
  merge_parts(state, joined, executor);
  return true;
}

}  // namespace

base::Status import_mapped_csv(ExtractionState& state, const model::SourceInput& source,
                               const model::FieldMapping& mapping, base::Executor* executor) {
  const std::string_view text = skip_byte_order_marks(source.content);
  base::CsvReader reader(text);
  std::vector<std::string> header;
  auto first = reader.next(header);
  // A header that cannot be read ends the import, unlike a later record, because no row can be
  // mapped without it.
  if (!first) return std::move(first).error().context("Invalid mapped CSV header");
  if (!*first || header.empty()) {
    return base::Error(
        fmt::format("Mapped CSV '{}' requires headers", base::echoed_text(source.name)));
  }
  // Holds views into the strings of `header`, which must therefore stay unchanged while the set is
  // in use.
  std::set<std::string_view> seen;
  for (const auto& name : header) {
    // Rows are keyed by header name, so a repeated name would lose a column. The comparison is
    // exact, so "ip" and "IP" count as two names.
    if (name.empty() || !seen.insert(name).second) {
      return base::Error(fmt::format("Mapped CSV '{}' has an empty or duplicate header",
                                     base::echoed_text(source.name)));
    }
  }
  // Checked once up front; otherwise every row would end as its own issue about the missing field.
  if (seen.count(mapping.value_field) == 0) {
    return base::Error(fmt::format("Mapped CSV '{}' is missing value column '{}'",
                                   base::echoed_text(source.name),
                                   base::echoed_text(mapping.value_field)));
  }
  if (mapping.type_field && seen.count(*mapping.type_field) == 0) {
    return base::Error(fmt::format("Mapped CSV '{}' is missing type column '{}'",
                                   base::echoed_text(source.name),
                                   base::echoed_text(*mapping.type_field)));
  }
  // The null test comes first because the executor is optional. The size counts only the bytes
  // after the header, so exactly 262,144 bytes of records are enough.
  const bool stretched = executor != nullptr && executor->concurrency() > 1 &&
                         state.defer_observations && !state.is_part &&
                         text.size() - reader.position() >= kStretchedCsvBytes;
  if (stretched && import_csv_stretches(state, source, mapping, header, text, reader, *executor)) {
    return base::Ok{};
  }
  // Also the way on when the stretches were given up: `reader` was passed as const and still
  // stands at the first record.
  return import_csv_records(state, source, mapping, header, reader, 2);
}

base::Status import_mapped_json(ExtractionState& state, const model::SourceInput& source,
                                const Value& document, const model::FieldMapping& mapping) {
  if (!document.is_array()) {
    return base::Error("Mapped JSON must be a top-level array of records");
  }
  const Value::Array& records = document.as_array();
  // Tested before any record is imported, so a source over the limit leaves nothing behind. The
  // number in the message is written out and must be kept in step with the constant.
  if (records.size() > kMaxMappedJsonRecords) {
    return base::Error("Mapped JSON exceeds 250,000 records", base::ErrorKind::too_large);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Locations are JSON pointers counted from 0, so the third record is "/2"; CSV rows are
    // numbered with the header as 1.
    std::string location = fmt::format("/{}", i);
    if (!records[i].is_object()) {
      TP_TRY_STATUS(record_import_issue_text(state, source.name, std::move(location),
                                             base::json::to_compact(records[i]),
                                             "Mapped JSON record must be an object"));
      continue;
    }
    TP_TRY_STATUS(import_mapped_record(state, source, records[i], mapping, std::move(location)));
  }
  return base::Ok{};
}

// Ok means that the record was dealt with, not that it was valid: each refusal returns the status
// of recording its issue. The checks run from value to kind to policy, and the first to fail is
// the only one reported.
base::Status import_mapped_record(ExtractionState& state, const model::SourceInput& source,
                                  const Value& record, const model::FieldMapping& mapping,
                                  std::string location) {
  const std::string record_text = base::json::to_compact(record);
  // Moves `location` away, so it may run only once per record; each use is therefore a return.
  const auto issue = [&](std::string_view raw, std::string message) {
    return record_import_issue(state, source.name, std::move(location), raw, std::move(message));
  };

  const Value* value = record.find(mapping.value_field);
  // A value of another JSON type is not converted: the number 5 is an issue, the string "5" goes
  // on.
  if (value == nullptr || !value->is_string()) {
    return issue(record_text, fmt::format("Mapped value field '{}' must be present and a string",
                                          mapping.value_field));
  }
  const std::string& text = value->as_string();
  // Reported here because add_typed_candidate would pass over a blank value without a trace.
  if (base::trim(text).empty()) return issue(text, "Mapped indicator value is empty");

  model::IndicatorKind kind;
  // A fixed kind takes precedence, and the record's own type field is then not read at all.
  if (mapping.fixed_kind) {
    kind = *mapping.fixed_kind;
  } else {
    // With neither a fixed kind nor a type field in the mapping, the pointer stays null and every
    // record with a usable value becomes an issue.
    const Value* type = mapping.type_field ? record.find(*mapping.type_field) : nullptr;
    if (type == nullptr || !type->is_string()) {
      return issue(record_text, fmt::format("Mapped type field '{}' must be present and a string",
                                            mapping.type_field.value_or("")));
    }
    const auto resolved = resolve_ip_kind(type->as_string(), text);
    if (!resolved) {
      return issue(type->as_string(),
                   "Unrecognized mapped indicator type; this row was not scanned as free text");
    }
    kind = *resolved;
  }
  // Comes before canonicalisation, so a value of a disallowed kind is reported as such even if it
  // is malformed too.
  if (!state.allows(kind)) {
    return issue(text, fmt::format("Mapped type '{}' is not allowed by the analysis policy",
                                   model::as_text(kind)));
  }
  // The evidence is the whole record in compact form, so the fields around the value are kept with
  // it.
  return add_typed_candidate(state, source, kind, text, std::move(location),
                             EvidenceText(record_text));
}

// Anything that is not CSV is parsed as JSON. The executor matters only for CSV with a mapping;
// the other paths do not use it.
base::Status route_structured_source(ExtractionState& state, const model::SourceInput& source,
                                     const model::FieldMapping* mapping, bool mapped_analysis,
                                     base::Executor* executor) {
  if (source.format == model::InputFormat::csv) {
    return mapping != nullptr ? import_mapped_csv(state, source, *mapping, executor)
                              : scan_csv_source(state, source);
  }
  const std::string_view text = skip_byte_order_marks(source.content);
  // The reader depends on the analysis and not on this source's mapping: in a mapped analysis, a
  // source without a mapping is still refused for a repeated key, although it is scanned
  // afterwards rather than mapped.
  base::Result<Value> document = mapped_analysis ? read_mapped_json(text) : read_json(text);
  if (!document) {
    return std::move(document).error().context(
        fmt::format("Invalid JSON in '{}'", base::echoed_text(source.name)));
  }
  if (mapping != nullptr) return import_mapped_json(state, source, *document, *mapping);
  return scan_json_source(state, source, *document, "", 0);
}

}  // namespace tallyport::engine
