/*
 * Provides the text helpers, the recording of typed values and the strict JSON reading that
 * structured sources build on. add_typed_candidate takes a value whose kind is already known and
 * turns it into an observation or an issue in the shared state. read_mapped_json drives
 * read_mapped_value, which calls itself for nested arrays and objects and passes the first error
 * straight up.
 */
#include "engine/mapped_records.h"

#include <fmt/format.h>

#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "engine/canonical.h"
#include "engine/type_names.h"

namespace tallyport::engine {
using base::json::Value;

std::string join_row_fields(const std::vector<std::string>& fields) {
  std::size_t size = 0;
  // Three bytes per field cover the separators with one to spare, so the appends below need no
  // further allocation. Empty fields keep their place: "a", "", "c" gives "a |  | c".
  for (const auto& f : fields) size += f.size() + 3;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.append(" | ");
    out.append(fields[i]);
  }
  return out;
}

std::string_view skip_byte_order_marks(std::string_view content) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  return content;
}

base::Status add_typed_candidate(ExtractionState& state, const model::SourceInput& source,
                                 model::IndicatorKind kind, std::string_view value,
                                 std::string location, const EvidenceText& evidence) {
  // Set ahead of the early return, so that an empty value also leaves the digest of its own
  // evidence behind.
  state.evidence_sha256 = evidence.sha256();
  const std::string_view trimmed = base::trim(value);
  if (trimmed.empty()) return base::Ok{};
  auto canonical = canonicalise_candidate(trimmed, kind);
  if (!canonical) {
    // The issue, like the observation below, gets the value as it was read; only the canonicaliser
    // sees the trimmed form.
    return record_import_issue(
        state, source.name, std::move(location), value,
        fmt::format("Invalid {}: {}", model::as_text(kind), canonical.error().message()));
  }
  return record_observation(state, source, kind, std::move(canonical).value(), value,
                            std::move(location), evidence.text(), false);
}

namespace {

using base::json::JsonReader;
using base::json::JsonResult;

// Reads one value, with the top one at depth 0. The depth check comes before the value's kind is
// looked at, so scalars count too: a number inside 64 arrays passes it, inside 65 it is refused.
JsonResult<Value> read_mapped_value(JsonReader& reader, std::size_t depth) {
  const int c = reader.peek_ws();
  if (depth > kMaxMappedJsonDepth) {
    return reader.error_peek("Mapped JSON exceeds maximum nesting depth");
  }
  if (c == '[') {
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
      // Checked before the member's value is read. Without it, emplace would keep the first value
      // and drop the later one unnoticed.
      if (members.count(key) != 0) {
        return reader.error_here(fmt::format("Duplicate JSON object key '{}'", key));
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
  if (!scalar && scalar.error().message == "number out of range") {
    // Only the message is replaced, so whatever else the error carries is passed on. The test
    // depends on the reader's exact wording.
    scalar.error().message = "JSON number is not finite";
  }
  return scalar;
}

}  // namespace

base::Result<Value> read_mapped_json(std::string_view text) {
  JsonReader reader(text, JsonReader::Holding::text);
  auto value = read_mapped_value(reader, 0);
  if (!value) return value.error().to_error();
  // A complete value is not enough: the reader must also finish without error before the value is
  // returned.
  if (auto end = reader.finish(); !end) return end.error().to_error();
  return std::move(value).value();
}

}  // namespace tallyport::engine
