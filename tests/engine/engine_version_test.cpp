// The engine version names what extraction yields. A review is compared with a fresh reading of
// its sources only when it was saved by this engine version, so a change of what extraction
// yields that leaves the version as it was makes every earlier review fail that comparison.
// This test reads a fixed set of evidence files and holds the digest of what extraction makes of
// them beside the version: a change of one without the other fails it.
//
// To cover a new rule, add lines (or a file) to tests/fixtures/extraction, or a list to
// tests/fixtures/extraction-warning-lists; then raise the version and record the new digest as
// the failure says.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/json/writer.h"
#include "engine/analysis.h"
#include "engine/source_file.h"
#include "engine/warning_list.h"
#include "model/json_record.h"
#include "model/validation.h"
#include "support/file_bytes.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

// Each engine version with the digest of its reading of tests/fixtures/extraction, oldest
// first. Entries stay: they tell which reading each version of a saved review had.
constexpr std::pair<std::string_view, std::string_view> kExtractionDigests[] = {
    {"0.5.4", "290e4b87558d7e374342ef250369edbc180e1fc205f8d52c0d5f8f97ef4e89be"},
    {"0.5.5", "eb13df33f36e39819a0e13f466a0d00cf2ab9a19ef2f33db0805d2d6d0b43954"},
};

constexpr std::string_view kVersionFile = "src/model/review.h";
constexpr std::string_view kDigestFile = "tests/engine/engine_version_test.cpp";

const base::FixedClock kDigestReadingClock({1740821400, 0});

std::filesystem::path extraction_fixtures() {
  return std::filesystem::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/extraction";
}

// The profile of the reading: the built-in one with a warning list of every type, whose matches
// become findings and so part of what a saved review is compared with.
model::Profile profile_with_warning_lists() {
  model::Profile profile = model::Profile::default_profile();
  std::vector<std::filesystem::path> paths;
  const auto folder =
      std::filesystem::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/extraction-warning-lists";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    auto list = parse_warninglist_json(tallyport::testing::read_file(path));
    EXPECT_OK(list) << path;
    if (list) profile.warning_lists.push_back(std::move(*list));
  }
  return profile;
}

std::vector<model::SourceInput> read_extraction_fixtures() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(extraction_fixtures())) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<model::SourceInput> sources;
  for (const auto& path : paths) {
    auto source = read_source_file(path);
    EXPECT_OK(source) << path;
    if (source) sources.push_back(std::move(*source));
  }
  return sources;
}

// What the comparison of a saved review with a fresh reading looks at, one line per indicator
// and per import issue: kind, value, findings in order, and the observations' evidence in a
// fixed order (the comparison takes them in any order); indicators by kind and value. Source
// identifiers, times and decisions are left out: they are not extraction's.
std::string extraction_listing(const model::Review& review) {
  std::vector<std::string> indicators;
  for (const auto& indicator : review.indicators) {
    std::vector<std::string> evidence;
    for (const auto& o : indicator.observations) {
      std::string line;
      base::json::JsonWriter w(line, base::json::JsonWriter::Style::compact);
      w.begin_array();
      for (std::string_view text : {std::string_view(o.source_name), std::string_view(o.location),
                                    std::string_view(o.raw), std::string_view(o.context)}) {
        w.string(text);
      }
      w.end_array();
      (void)w.flush();
      evidence.push_back(std::move(line));
    }
    std::sort(evidence.begin(), evidence.end());
    std::string line;
    base::json::JsonWriter w(line, base::json::JsonWriter::Style::compact);
    w.begin_array();
    w.string(model::as_text(indicator.kind));
    w.string(indicator.value);
    w.string(indicator.id);
    w.begin_array();
    for (const auto& finding : indicator.findings) model::write_json(w, finding);
    w.end_array();
    (void)w.flush();
    for (const auto& e : evidence) line += "," + e;
    line += "]";
    indicators.push_back(std::move(line));
  }
  std::sort(indicators.begin(), indicators.end());
  std::string listing;
  for (const auto& line : indicators) listing += line + "\n";
  for (const auto& issue : review.issues) {
    std::string line = "issue ";
    base::json::JsonWriter w(line, base::json::JsonWriter::Style::compact);
    model::write_json(w, issue);
    (void)w.flush();
    listing += line + "\n";
  }
  return listing;
}

TEST(EngineVersionTest, ExtractionDigestIsRecordedBesideTheEngineVersion) {
  std::vector<model::SourceInput> sources = read_extraction_fixtures();
  ASSERT_FALSE(sources.empty());
  EngineServices engine(kDigestReadingClock, tallyport::testing::test_executor());
  auto review = engine.analyse_sources(std::move(sources), profile_with_warning_lists(),
                                       "Extraction fixtures");
  ASSERT_OK(review);
  EXPECT_EQ(review->engine_version, model::kEngineVersion);
  // The reading is what a saved review's deep check will compare against.
  EXPECT_OK(model::validate_review(*review, true, engine));

  const std::string listing = extraction_listing(*review);
  const std::string digest = base::sha256_hex(listing);
  const auto* recorded =
      std::find_if(std::begin(kExtractionDigests), std::end(kExtractionDigests),
                   [](const auto& row) { return row.first == model::kEngineVersion; });
  if (recorded == std::end(kExtractionDigests)) {
    ADD_FAILURE() << "Engine version " << model::kEngineVersion
                  << " has no recorded digest: add {\"" << model::kEngineVersion << "\", \""
                  << digest << "\"} to kExtractionDigests in " << kDigestFile
                  << ".\nWhat extraction yields:\n"
                  << listing;
    return;
  }
  EXPECT_EQ(recorded->second, digest)
      << "What extraction yields from tests/fixtures/extraction changed while the engine version "
         "stayed "
      << model::kEngineVersion << ". Raise kEngineVersion in " << kVersionFile
      << " and record the new digest " << digest << " beside it in kExtractionDigests in "
      << kDigestFile
      << "; reviews saved by earlier engines then open without being compared with the new "
         "reading.\nWhat extraction yields now:\n"
      << listing;
  // Each version reads the fixtures otherwise than the ones before it: a raise whose change the
  // fixtures do not show needs the evidence lines that show it.
  for (const auto& [version, earlier] : kExtractionDigests) {
    if (version != model::kEngineVersion) {
      EXPECT_NE(earlier, recorded->second)
          << "Engine versions " << version << " and " << model::kEngineVersion
          << " record the same digest: add evidence lines that the new version reads otherwise "
             "to tests/fixtures/extraction.";
    }
  }
}

}  // namespace
}  // namespace tallyport::engine
