/*
 * Renders a review into named texts, hashes them into a manifest and packs them all into one ZIP.
 * The members gather in a map ordered by name; the manifest is built from that map before it joins
 * it, so it lists every member but itself. The first renderer that fails ends the build, and no
 * partial archive is returned.
 */
#include "service/publication_bundle.h"

#include <map>
#include <utility>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/zip.h"
#include "export/html_report.h"
#include "export/review_export.h"
#include "model/json_record.h"
#include "model/program_version.h"

namespace tallyport::service {

using base::Result;
using base::json::Value;
using model::Review;

namespace {

constexpr std::string_view kManifestName = "manifest.json";

// Hashes the members as they stand at the call, so it has to run once the eight others are
// complete and before their bytes are moved out.
Value manifest_of(const Review& review, std::string_view release_id, std::string_view created_at,
                  const std::map<std::string, std::string>& members) {
  Value files{Value::Object{}};
  for (const auto& [name, bytes] : members) files.set(name, Value(base::sha256_hex(bytes)));

  // Counted over the full review, not over the exported rows: with 5 kept, 2 excluded and 1
  // pending the manifest says 5, 2 and 1, while indicators.csv holds the five.
  const Review::DecisionCounts counts = review.decision_counts();
  Value review_counts{Value::Object{}};
  review_counts.set("excluded", Value(std::uint64_t{counts.exclude}));
  review_counts.set("kept", Value(std::uint64_t{counts.keep}));
  review_counts.set("needs_review", Value(std::uint64_t{counts.needs_review}));

  // A generic value keeps its keys in byte order at every level, as the manifest requires.
  Value manifest{Value::Object{}};
  // Fixed at true because review.json carries the text of the sources.
  manifest.set("contains_original_sources", Value(true));
  manifest.set("created_at", Value(created_at));
  manifest.set("engine_version", Value(review.engine_version));
  manifest.set("files_sha256", std::move(files));
  manifest.set("profile_sha256", Value(review.profile_hash));
  manifest.set("release_id", Value(release_id));
  manifest.set("review_counts", std::move(review_counts));
  manifest.set("review_id", Value(review.id));
  manifest.set("schema_version", Value(std::uint64_t{1}));
  manifest.set("source_files", collect_bundle_source_files(review.sources));
  manifest.set("tool", Value("tallyport"));
  manifest.set("tool_version", Value(model::kProgramVersion));
  manifest.set("warning_lists", collect_bundle_warning_lists(review.profile.warning_lists));
  return manifest;
}

// Filters a copy, since the manifest still has to count the kept indicators of the review itself.
Review without_kept(const Review& review) {
  Review copy = review;
  std::erase_if(copy.indicators, [](const model::Indicator& indicator) {
    return indicator.decision.state == model::DecisionState::keep;
  });
  return copy;
}

}  // namespace

Value collect_bundle_source_files(const std::vector<model::SourceInput>& sources) {
  Value::Array entries;
  entries.reserve(sources.size());
  for (const auto& source : sources) {
    Value entry{Value::Object{}};
    entry.set("id", Value(source.id));
    entry.set("name", Value(source.name));
    entry.set("sha256", Value(source.sha256));
    entries.push_back(std::move(entry));
  }
  return Value(std::move(entries));
}

Value collect_bundle_warning_lists(const std::vector<model::WarningList>& lists) {
  Value::Array entries;
  entries.reserve(lists.size());
  for (const auto& list : lists) {
    std::string compact;
    // Hashing the whole list rather than its name and version makes an edit show even when both of
    // those stay the same.
    model::warning_list_write_compact(list, compact);
    Value entry{Value::Object{}};
    entry.set("name", Value(list.name));
    entry.set("sha256", Value(base::sha256_hex(compact)));
    entry.set("version", list.version);
    entries.push_back(std::move(entry));
  }
  return Value(std::move(entries));
}

Result<std::string> build_publication_bundle(const Review& review, std::string_view release_id,
                                             std::string_view created_at) {
  const model::ExportSettings& settings = review.profile.export_settings;
  // Ordered by name bytes, which is also the order of the archive.
  std::map<std::string, std::string> members;
  TP_TRY_ASSIGN(members["indicators.csv"], export_::render_csv_export(review, settings, true));
  members["indicators.txt"] = export_::render_text_export(review, settings, true);
  TP_TRY_ASSIGN(members["indicators.json"], export_::render_json_export(review, settings, true));
  members["review.html"] = export_::render_html_report(review, settings, false);
  members["review.json"] = model::to_pretty(review);
  members["profile.json"] = model::to_pretty(review.profile);
  // The kept indicators are taken out beforehand, so this export passes false where the
  // indicators.* exports pass true to get the kept ones.
  TP_TRY_ASSIGN(members["excluded-and-pending.csv"],
                export_::render_csv_export(without_kept(review),
                                           model::ExportSettings::default_settings(), false));
  members["README.txt"] = std::string(kBundleReadme);

  // Must follow the last of the eight: a member added after this would be in the archive without a
  // hash.
  std::string manifest =
      base::json::to_pretty(manifest_of(review, release_id, created_at, members));
  members.emplace(std::string(kManifestName), std::move(manifest));

  std::vector<base::ZipMember> entries;
  entries.reserve(members.size());
  // The map's names are const and are copied; the bytes, already hashed, are moved.
  for (auto& [name, bytes] : members) entries.push_back({name, std::move(bytes)});
  return base::write_zip(std::move(entries));
}

}  // namespace tallyport::service
