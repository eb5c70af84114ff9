#include "workflow/release_bundle.h"

#include <fmt/format.h>

#include "base/csv.h"
#include "base/digest.h"
#include "base/json/writer.h"
#include "base/zip.h"
#include "engine/defang.h"
#include "export/html_report.h"
#include "export/spreadsheet_cell.h"
#include "model/json_record.h"
#include "workflow/candidate.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

using base::json::Value;

constexpr std::string_view kNotice =
    "<aside><strong>PRIVATE REVIEW REPORT</strong> — Contains analyst notes and source "
    "context. Public indicator feeds exclude this material. This package is prepared; "
    "downstream delivery and withdrawal are the caller's responsibility.</aside>";

std::string_view stix_object_path(model::IndicatorKind kind) {
  switch (kind) {
    case model::IndicatorKind::ipv4:
      return "ipv4-addr:value";
    case model::IndicatorKind::ipv6:
      return "ipv6-addr:value";
    case model::IndicatorKind::domain:
      return "domain-name:value";
    case model::IndicatorKind::url:
      return "url:value";
    case model::IndicatorKind::email:
      return "email-addr:value";
    case model::IndicatorKind::md5:
      return "file:hashes.MD5";
    case model::IndicatorKind::sha1:
      return "file:hashes.'SHA-1'";
    case model::IndicatorKind::sha256:
      return "file:hashes.'SHA-256'";
    case model::IndicatorKind::sha512:
      return "file:hashes.'SHA-512'";
  }
  return "";
}

std::string_view change_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::new_indicator:
      return "New";
    case ChangeKind::unchanged:
      return "Unchanged";
    case ChangeKind::evidence_changed:
      return "EvidenceChanged";
    case ChangeKind::absent:
      return "Absent";
  }
  return "";
}

std::string lifecycle_section(const WorkflowRun& run, const Release& release) {
  using export_::escape_html;
  std::string out = fmt::format(
      "<h2>Release lifecycle</h2><p>Evaluation time: {}. {} active; {} additions; {} updates; {} "
      "removals.</p><table><thead><tr><th>Indicator</th><th>Valid until</th><th>Change</th></tr>"
      "</thead><tbody>",
      escape_html(run.as_of), release.indicators.size(), release.delta.added.size(),
      release.delta.updated.size(), release.delta.removed.size());
  std::map<std::string_view, ChangeKind> changes;
  for (const auto& change : run.changes) changes.emplace(change.indicator_id, change.kind);
  for (const auto& indicator : run.review.indicators) {
    auto lifecycle = run.lifecycle.find(indicator.id);
    auto change = changes.find(indicator.id);
    out += fmt::format(
        "<tr><td><code>{}</code></td><td>{}</td><td>{}</td></tr>",
        escape_html(engine::defang_value(indicator.value, indicator.kind)),
        escape_html(lifecycle == run.lifecycle.end() ? "" : lifecycle->second.valid_until),
        change == changes.end() ? "" : escape_html(change_name(change->second)));
  }
  out += "</tbody></table>";
  return out;
}

std::string private_review(const WorkflowRun& run, const Release& release) {
  std::string html =
      export_::render_html_report(run.review, run.workflow.profile.export_settings, false);
  if (auto end = find_report_body_end(html)) html.insert(*end, lifecycle_section(run, release));
  if (auto heading = find_html_heading(html)) html.insert(*heading, kNotice);
  return html;
}

}  // namespace

std::string escape_stix_pattern_value(const ReleasedIndicator& indicator) {
  const std::string escaped = engine::replace_char_with_text(
      engine::replace_char_with_text(indicator.value, '\\', "\\\\"), '\'', "\\'");
  return fmt::format("[{} = '{}']", stix_object_path(indicator.kind), escaped);
}

std::string indicators_csv(const std::vector<ReleasedIndicator>& indicators, bool spreadsheet) {
  base::CsvWriter csv;
  csv.record(std::array<std::string_view, 6>{"id", "type", "value", "valid_from", "valid_until",
                                             "stix_id"});
  for (const auto& indicator : indicators) {
    const std::string value =
        spreadsheet ? export_::spreadsheet_safe_cell(indicator.value) : indicator.value;
    csv.record(std::array<std::string_view, 6>{indicator.id, model::as_text(indicator.kind), value,
                                               indicator.valid_from, indicator.valid_until,
                                               indicator.stix_id});
  }
  return std::move(csv).bytes();
}

std::optional<std::size_t> find_html_heading(std::string_view html) {
  const auto at = html.find("<h1>");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<std::size_t> find_report_body_end(std::string_view html) {
  const auto at = html.rfind("</html>");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string release_delta_to_pretty_json(const ReleaseDelta& delta) { return document_text(delta); }
std::string release_to_pretty_json(const Release& release) { return document_text(release); }
std::string json_value_to_pretty_bytes(const Value& value) {
  return base::json::to_pretty(value) + "\n";
}
std::string workflow_config_to_json_bytes(const WorkflowConfig& config) {
  return model::to_compact(config);
}

base::Result<std::string> release_archive(const ReleaseBundle& bundle) {
  std::vector<base::ZipMember> members;
  members.reserve(bundle.size());
  for (const auto& [name, bytes] : bundle) members.push_back({name, bytes});
  return base::write_zip(std::move(members));
}

base::Result<ReleaseBundle> build_release_bundle(const WorkflowRun& run, const Release& release,
                                                 const RunChecks& checks) {
  TP_TRY_ASSIGN(const Release approved,
                check_candidate_approval(run, release.candidate_digest, checks));
  if (!(approved == release)) return base::Error("Release does not match this candidate");

  ReleaseBundle files;
  files["indicators.json"] = json_value_to_pretty_bytes(
      model::to_json_value(PublishedFeed{1, release.id, release.indicators}));

  std::string text;
  Value::Array objects;
  for (const auto& indicator : release.indicators) {
    text += indicator.value;
    text += '\n';
    Value object{Value::Object{}};
    object.set("created", indicator.created_at);
    object.set("id", indicator.stix_id);
    object.set("modified", indicator.modified_at);
    object.set("pattern", escape_stix_pattern_value(indicator));
    object.set("pattern_type", "stix");
    object.set("pattern_version", "2.1");
    object.set("spec_version", "2.1");
    object.set("type", "indicator");
    object.set("valid_from", indicator.valid_from);
    object.set("valid_until", indicator.valid_until);
    objects.push_back(std::move(object));
  }
  files["indicators.csv"] = indicators_csv(release.indicators, false);
  files["indicators.spreadsheet.csv"] = indicators_csv(release.indicators, true);
  files["indicators.txt"] = std::move(text);

  auto run_uuid = parse_uuid(run.id);
  if (!run_uuid) return std::move(run_uuid).error().context("Run ID must be a UUID");
  Value stix{Value::Object{}};
  stix.set("id", "bundle--" + uuid_text(*run_uuid));
  stix.set("objects", Value(std::move(objects)));
  stix.set("type", "bundle");
  files["indicators.stix.json"] = json_value_to_pretty_bytes(stix);

  files["delta.json"] = release_delta_to_pretty_json(release.delta);
  files["release.json"] = release_to_pretty_json(release);
  files["private-review.html"] = private_review(run, release);

  Value digests{Value::Object{}};
  for (const auto& [name, bytes] : files) digests.set(name, base::sha256_hex(bytes));
  Value::Array sources;
  for (const auto& source : run.review.sources) {
    Value entry{Value::Object{}};
    entry.set("id", source.id);
    entry.set("sha256", source.sha256);
    sources.push_back(std::move(entry));
  }
  Value csv_formats{Value::Object{}};
  csv_formats.set("indicators.csv",
                  "Canonical machine feed: literal IOC values; use the spreadsheet file for human "
                  "spreadsheet review.");
  csv_formats.set("indicators.spreadsheet.csv",
                  "Human spreadsheet view: formula-like values receive an apostrophe prefix; do "
                  "not use as a machine IOC feed.");
  Value manifest{Value::Object{}};
  manifest.set("analysis_engine_version", kAnalysisVersion);
  manifest.set("as_of", run.as_of);
  manifest.set("candidate_digest", release.candidate_digest);
  manifest.set("client_id", run.workflow.policy.client_id);
  manifest.set("contains_raw_sources", false);
  manifest.set("csv_formats", std::move(csv_formats));
  manifest.set("delivery_status", "prepared");
  manifest.set("files_sha256", std::move(digests));
  manifest.set("private_files", Value(Value::Array{Value("private-review.html")}));
  manifest.set("release_digest", release.digest);
  manifest.set("release_id", release.id);
  manifest.set("schema_version", std::uint64_t{1});
  manifest.set("source_hashes", Value(std::move(sources)));
  manifest.set("tool", "tallyport");
  manifest.set("tool_version", model::kEngineVersion);
  manifest.set("withdrawal_contract",
               "Consume delta.json removals or reconcile against the complete active snapshot. "
               "STIX omission alone does not withdraw prior objects.");
  manifest.set("workflow_digest", base::sha256_hex(workflow_config_to_json_bytes(run.workflow)));
  manifest.set("workflow_id", run.workflow.id);
  files["manifest.json"] = json_value_to_pretty_bytes(manifest);
  return files;
}

}  // namespace tallyport::workflow
