/*
 * Renders a review as CSV, JSON, plain text or HTML and replaces a target file with the result.
 * The named formats run through render_review_export, which takes the standard columns and only
 * `defang` from the profile; the custom CSV path uses the profile's export settings whole. The
 * entry points that take validation services check the review and then hand over to their `_as`
 * counterparts. In both paths the complete text exists before the file is written, so a validation
 * or rendering error returns with the target untouched.
 */
#include "export/review_export.h"

#include <algorithm>

#include "base/csv.h"
#include "base/fs.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "engine/export_columns.h"
#include "export/html_report.h"
#include "export/internal/selection.h"
#include "export/spreadsheet_cell.h"
#include "model/program_version.h"

namespace tallyport::export_ {

namespace {

using base::json::Value;
using internal::display_value;
using internal::select_indicators;

template <typename Text>
std::string join(const std::vector<Text>& parts) {
  std::size_t size = 0;
  // Allows two bytes of separator for each part, one separator more than needed, so the string
  // never has to grow: "a" and "bc" reserve 7 bytes and fill 5 with "a; bc".
  for (const auto& part : parts) size += part.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// The cell of `field` for one indicator; a field outside the ten names gives an empty cell
// (the column validation rules that out before any cell is made).
std::string cell(const model::Indicator& indicator, std::string_view field, bool defang) {
  if (field == "id") return indicator.id;
  if (field == "type") return std::string(model::as_text(indicator.kind));
  if (field == "value") return display_value(indicator, defang);
  if (field == "decision") return std::string(model::as_text(indicator.decision.state));
  if (field == "reason") return indicator.decision.reason;
  if (field == "sources") {
    // Observations come in evidence order, so most name the source of the one before.
    std::vector<std::string_view> names;
    for (const auto& o : indicator.observations) {
      const std::string_view name = o.source_name;
      // Drops only repeats in a row, which keeps the list short: A, A, B, A becomes A, B, A, and
      // the sort and unique below reduce it to A, B.
      if (names.empty() || name != names.back()) names.push_back(name);
    }
    // std::unique removes only neighbouring equals, so the sort has to come first. The cell
    // therefore lists sources in byte order, not in evidence order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return join(names);
  }
  if (field == "warnings") {
    std::vector<std::string_view> messages;
    messages.reserve(indicator.findings.size());
    // Unlike the sources, messages keep their order and their repeats.
    for (const auto& f : indicator.findings) messages.push_back(f.message);
    return join(messages);
  }
  if (field == "locations") {
    std::string places;
    for (const auto& o : indicator.observations) {
      // Testing for empty text is enough to find the first place, since each place adds at least
      // ": ". Places are not made unique, so two finds in one source name it twice.
      if (!places.empty()) places += "; ";
      places += o.source_name.view();
      places += ": ";
      places += o.location;
    }
    return places;
  }
  // Counts observations, not distinct sources.
  if (field == "occurrences") return std::to_string(indicator.observations.size());
  if (field == "first_source") {
    // The test is needed because front() on an empty vector is undefined.
    return indicator.observations.empty() ? std::string()
                                          : indicator.observations.front().source_name.str();
  }
  return {};
}

Value optional_text(const std::optional<std::string>& text) {
  // An absent text becomes a default Value, which keeps it apart from a text that is present but
  // empty.
  return text ? Value(*text) : Value();
}

// Keys are set in byte order here and in the other objects of the document; a new key belongs at
// its sorted place.
Value decision_object(const model::ReviewDecision& d) {
  Value v{Value::Object{}};
  v.set("context_fingerprint", d.context_fingerprint);
  v.set("inherited_from", optional_text(d.inherited_from));
  v.set("reason", d.reason);
  v.set("state", model::as_text(d.state));
  v.set("updated_at", d.updated_at);
  return v;
}

Value finding_object(const model::Finding& f) {
  Value v{Value::Object{}};
  v.set("code", f.code);
  v.set("list", optional_text(f.list));
  v.set("message", f.message);
  v.set("severity", model::as_text(f.severity));
  return v;
}

// Takes no settings: the observed text and its context go out as stored, and `defang` changes only
// the value of the row.
Value observation_object(const model::Observation& o) {
  Value v{Value::Object{}};
  v.set("context", o.context.str());
  v.set("decision_evidence_sha256", o.decision_evidence_sha256.str());
  v.set("location", o.location);
  v.set("raw", o.raw.str());
  v.set("source_id", o.source_id.str());
  v.set("source_name", o.source_name.str());
  v.set("source_sha256", o.source_sha256.str());
  return v;
}

enum class Format { csv, json, text, html };

base::Result<Format> format_named(std::string_view name) {
  // After lowering the case the match is exact, so "CSV" is accepted and ".csv" is refused.
  const std::string lower = base::ascii_lower(name);
  if (lower == "csv") return Format::csv;
  if (lower == "json") return Format::json;
  if (lower == "txt" || lower == "text") return Format::text;
  if (lower == "html") return Format::html;
  return base::Error(std::string(kUnknownFormatMessage));
}

}  // namespace

model::ExportSettings standard_export_settings(const model::Review& review) {
  model::ExportSettings settings = model::ExportSettings::default_settings();
  // The profile's own columns are left out on purpose of the named formats;
  // export_review_custom_csv_as is the path that uses them.
  settings.defang = review.profile.export_settings.defang;
  return settings;
}

base::Result<std::string> render_csv_export(const model::Review& review,
                                            const model::ExportSettings& settings, bool kept_only) {
  // Runs before anything is written to the table, so a bad column list gives an error and no
  // partial table.
  if (auto valid = engine::validate_export_columns(settings.columns); !valid) {
    return std::move(valid).error();
  }
  base::CsvWriter csv;
  // Headings come from the settings, which may be the profile's own, so they get the same
  // treatment as the cells.
  for (const auto& column : settings.columns) csv.field(spreadsheet_safe_cell(column.heading));
  csv.end_record();
  for (const model::Indicator* indicator : select_indicators(review, kept_only)) {
    for (const auto& column : settings.columns) {
      // The treatment is applied to the finished cell, after defanging and joining, because a
      // spreadsheet judges a cell by how its whole text begins.
      csv.field(spreadsheet_safe_cell(cell(*indicator, column.field, settings.defang)));
    }
    csv.end_record();
  }
  // Moves the bytes out of the writer, which must not be used afterwards.
  return std::move(csv).bytes();
}

std::vector<Value> collect_json_export_rows(const std::vector<const model::Indicator*>& indicators,
                                            const model::ExportSettings& settings) {
  std::vector<Value> rows;
  rows.reserve(indicators.size());
  // The pointers are followed without a test, so the list must hold no null.
  for (const model::Indicator* indicator : indicators) {
    // Starting from an explicit array makes an indicator without findings show an empty list
    // instead of a missing key; the same holds for observations.
    Value findings{Value::Array{}};
    for (const auto& f : indicator->findings) findings.push_back(finding_object(f));
    Value observations{Value::Array{}};
    for (const auto& o : indicator->observations) observations.push_back(observation_object(o));
    Value row{Value::Object{}};
    row.set("decision", decision_object(indicator->decision));
    row.set("findings", std::move(findings));
    row.set("id", indicator->id);
    row.set("observations", std::move(observations));
    row.set("type", model::as_text(indicator->kind));
    row.set("value", display_value(*indicator, settings.defang));
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::string> render_json_export(const model::Review& review,
                                             const model::ExportSettings& settings,
                                             bool kept_only) {
  Value doc{Value::Object{}};
  doc.set("defanged", settings.defang);
  doc.set("engine_version", review.engine_version);
  doc.set("indicators",
          Value(collect_json_export_rows(select_indicators(review, kept_only), settings)));
  // Recorded so that a reader can tell a list of kept entries from the full review.
  doc.set("kept_only", kept_only);
  doc.set("profile_sha256", review.profile_hash);
  doc.set("review_id", review.id);
  doc.set("schema_version", 1);
  doc.set("title", review.title);
  doc.set("tool", "tallyport");
  // The version of the program doing the export, which can differ from engine_version, taken from
  // the stored review.
  doc.set("tool_version", model::kProgramVersion);
  std::string out = base::json::to_pretty(doc);
  out += '\n';
  return out;
}

std::string render_text_export(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only) {
  std::string out;
  for (const model::Indicator* indicator : select_indicators(review, kept_only)) {
    out += display_value(*indicator, settings.defang);
    out += '\n';
  }
  return out;
}

base::Result<std::string> render_review_export(const model::Review& review, std::string_view format,
                                               bool kept_only) {
  const model::ExportSettings settings = standard_export_settings(review);
  auto chosen = format_named(format);
  if (!chosen) return std::move(chosen).error();
  switch (*chosen) {
    case Format::csv:
      return render_csv_export(review, settings, kept_only);
    case Format::json:
      return render_json_export(review, settings, kept_only);
    case Format::text:
      return render_text_export(review, settings, kept_only);
    case Format::html:
      return render_html_report(review, settings, kept_only);
  }
  // The cases above cover the whole of Format; this return only gives the function a value on the
  // remaining path. A new format needs its own case, or it would export an empty text.
  return std::string();
}

base::Status export_review_as(const model::Review& review, const std::filesystem::path& target,
                              std::string_view format, bool kept_only) {
  // A failed rendering returns here, before the file is touched.
  TP_TRY_ASSIGN(const std::string bytes, render_review_export(review, format, kept_only));
  return base::write_file_replacing(target, bytes);
}

base::Status export_review(const model::Review& review, const std::filesystem::path& target,
                           std::string_view format, bool kept_only,
                           const model::ReviewValidationServices& engine) {
  // Validation comes before rendering, so an invalid review is reported without any export work.
  if (auto valid = model::validate_review(review, /*deep=*/false, engine); !valid) return valid;
  return export_review_as(review, target, format, kept_only);
}

base::Status export_review_custom_csv(const model::Review& review,
                                      const std::filesystem::path& target, bool kept_only,
                                      const model::ReviewValidationServices& engine) {
  if (auto valid = model::validate_review(review, /*deep=*/false, engine); !valid) return valid;
  return export_review_custom_csv_as(review, target, kept_only);
}

base::Status export_review_custom_csv_as(const model::Review& review,
                                         const std::filesystem::path& target, bool kept_only) {
  // Passes the profile's settings whole, so the column check in render_csv_export applies to the
  // user's own columns and its error is returned below.
  auto bytes = render_csv_export(review, review.profile.export_settings, kept_only);
  if (!bytes) return std::move(bytes).error();
  return base::write_file_replacing(target, *bytes);
}

}  // namespace tallyport::export_
