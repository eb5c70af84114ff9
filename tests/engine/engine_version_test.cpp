// The engine version names what extraction yields. A review is compared with a fresh reading of
// its sources only when it was saved by this engine version, so a change of what extraction
// yields that leaves the version as it was makes every earlier review fail that comparison.
// This test reads each evidence file of a fixed folder on its own and holds the digest of what
// extraction makes of it beside the version: a recorded file whose reading changes while the
// version stays fails it.
//
// To cover a new rule, add lines to a file of tests/fixtures/extraction (or a list to
// tests/fixtures/extraction-warning-lists); then raise the version and record the new digests
// as the failures say. A new file of the folder asks only for its digest under the current
// version: what it shows is what the current code reads, so a rule's change is shown by a file
// that an earlier version recorded too. Lines added to a recorded file change its digest as a
// change of code would: lines for what the current version already reads go in a new file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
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

// What each engine version reads in each file of tests/fixtures/extraction: the digest of its
// extraction listing, the file read alone. Entries stay, oldest version first: they tell which
// reading each version of a saved review had.
struct RecordedDigest {
  std::string_view version;
  std::string_view file;
  std::string_view digest;
};

constexpr RecordedDigest kFixtureDigests[] = {
    {"0.5.5", "document-syntax.adoc",
     "411e98a3ee492e7bfa109ad0b2ac8f8bd0468ed49d3d9d863c6650a332da63e2"},
    {"0.5.5", "document-syntax.md",
     "4056337deb75a9d23bc3af205c54c95e92bde449f54a1c2fabdba6f1053268d5"},
    {"0.5.5", "hashes.txt", "3cb3058e6e91a147c2b3093dbd6f2003f4be5a1f8185b6a8929f62dd4e9229df"},
    {"0.5.5", "marks.adoc", "b04cb7b3fab2b22151a4eedd89008967c5570babb17f056d2743c6f9e199e1b5"},
    {"0.5.5", "marks.md", "90c1573fe13a6815e7258ad097a45a2c9e97a35ab0b7952d4e7a72982a05826f"},
    {"0.5.5", "network.txt", "f485c826e52005075b3930440c2b4616c16fac26dfc885332b4fb32fba1b58d0"},
    {"0.5.6", "comma-cells.txt",
     "bf5cb27ef9cd09e6a81211889a143f5fc82ce515246804bfb81334f458e41aba"},
    {"0.5.6", "document-syntax.adoc",
     "7c96377fd3fd581ce0e2898210691090c590a90b7ab538128bc1e503074d5558"},
    {"0.5.6", "document-syntax.md",
     "4056337deb75a9d23bc3af205c54c95e92bde449f54a1c2fabdba6f1053268d5"},
    {"0.5.6", "hashes.txt", "3cb3058e6e91a147c2b3093dbd6f2003f4be5a1f8185b6a8929f62dd4e9229df"},
    {"0.5.6", "marks.adoc", "b04cb7b3fab2b22151a4eedd89008967c5570babb17f056d2743c6f9e199e1b5"},
    {"0.5.6", "marks.md", "f6c2ae3a60da1019ba4052ad8cd4b7555ddafa190c4752f2b047e998ee875fa3"},
    {"0.5.6", "network.txt", "2cfc90adbe29ec0819e4a9581a5a92115605d46a7597f20a5294ca58846669c8"},
    {"0.5.6", "semicolon-cells.txt",
     "55a9e3fa146a0e024f708cd1e3002cb06f676da7084a608556cdc07b6ed1a97e"},
};

// The readings of the versions before the files were recorded one by one: one digest of the
// whole folder read as one review. Nothing compares with them now; they stay as the record of
// those versions.
[[maybe_unused]] constexpr std::pair<std::string_view, std::string_view> kWholeFolderDigests[] = {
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

std::vector<std::filesystem::path> extraction_fixture_paths() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(extraction_fixtures())) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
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

// The digest a fixture file's reading has now.
struct FileReading {
  std::string file;
  std::string digest;
};

enum class DigestMismatch {
  // The file has no digest recorded under the current version.
  unrecorded,
  // Its recorded digest under the current version is not what it reads now.
  changed,
  // The current version records a file the folder no longer holds.
  missing_file,
  // An earlier version records the same digest as the current one for every file both record.
  same_reading,
};

struct Mismatch {
  DigestMismatch kind;
  std::string file;
  // What the file reads now (unrecorded, changed); for same_reading, the earlier version.
  std::string detail;
  bool operator==(const Mismatch&) const = default;
};

const RecordedDigest* find_recorded(std::span<const RecordedDigest> recorded,
                                    std::string_view version, std::string_view file) {
  const auto row = std::find_if(recorded.begin(), recorded.end(), [&](const auto& r) {
    return r.version == version && r.file == file;
  });
  return row == recorded.end() ? nullptr : &*row;
}

// Compares what the fixture files read now with the digests recorded for the current version.
std::vector<Mismatch> compare_with_recorded(std::span<const RecordedDigest> recorded,
                                            std::string_view version,
                                            std::span<const FileReading> readings) {
  std::vector<Mismatch> mismatches;
  for (const auto& reading : readings) {
    const auto* row = find_recorded(recorded, version, reading.file);
    if (row == nullptr) {
      mismatches.push_back({DigestMismatch::unrecorded, reading.file, reading.digest});
    } else if (row->digest != reading.digest) {
      mismatches.push_back({DigestMismatch::changed, reading.file, reading.digest});
    }
  }
  for (const auto& row : recorded) {
    if (row.version != version) continue;
    if (std::none_of(readings.begin(), readings.end(),
                     [&](const auto& reading) { return reading.file == row.file; })) {
      mismatches.push_back({DigestMismatch::missing_file, std::string(row.file), ""});
    }
  }
  // Each version reads some file recorded by an earlier one otherwise than that one did.
  std::vector<std::string_view> compared;
  for (const auto& row : recorded) {
    if (row.version == version ||
        std::find(compared.begin(), compared.end(), row.version) != compared.end()) {
      continue;
    }
    compared.push_back(row.version);
    bool shared = false;
    bool differs = false;
    for (const auto& earlier : recorded) {
      if (earlier.version != row.version) continue;
      const auto* current = find_recorded(recorded, version, earlier.file);
      if (current == nullptr) continue;
      shared = true;
      differs = differs || current->digest != earlier.digest;
    }
    if (shared && !differs) {
      mismatches.push_back({DigestMismatch::same_reading, "", std::string(row.version)});
    }
  }
  return mismatches;
}

TEST(EngineVersionTest, ComparisonNamesEachFileThatNeedsItsDigestOrAVersion) {
  constexpr RecordedDigest kRecorded[] = {
      {"1.0", "a.txt", "a1"}, {"1.0", "b.txt", "b1"}, {"1.1", "a.txt", "a2"},
      {"1.1", "b.txt", "b1"}, {"1.1", "c.txt", "c1"},
  };
  // 1.2 reads every file it shares with 1.1 as 1.1 did, though not as 1.0 did, and its reading
  // of a file 1.1 lacks is new.
  constexpr RecordedDigest kRecordedAlike[] = {
      {"1.0", "a.txt", "a1"}, {"1.1", "a.txt", "a2"}, {"1.1", "b.txt", "b1"},
      {"1.2", "a.txt", "a2"}, {"1.2", "b.txt", "b1"}, {"1.2", "d.txt", "d1"},
  };
  struct Case {
    std::string_view name;
    std::span<const RecordedDigest> recorded;
    std::string_view version;
    std::vector<FileReading> readings;
    std::vector<Mismatch> expected;
  };
  const Case cases[] = {
      {"every file reads as recorded",
       kRecorded,
       "1.1",
       {{"a.txt", "a2"}, {"b.txt", "b1"}, {"c.txt", "c1"}},
       {}},
      {"a new file asks only for its own digest",
       kRecorded,
       "1.1",
       {{"a.txt", "a2"}, {"b.txt", "b1"}, {"c.txt", "c1"}, {"d.txt", "d1"}},
       {{DigestMismatch::unrecorded, "d.txt", "d1"}}},
      {"a recorded file read otherwise asks for the version",
       kRecorded,
       "1.1",
       {{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c1"}},
       {{DigestMismatch::changed, "b.txt", "b2"}}},
      {"a raised version asks for every file's digest",
       kRecorded,
       "1.2",
       {{"a.txt", "a3"}, {"b.txt", "b1"}},
       {{DigestMismatch::unrecorded, "a.txt", "a3"}, {DigestMismatch::unrecorded, "b.txt", "b1"}}},
      {"a recorded file the folder lost",
       kRecorded,
       "1.1",
       {{"a.txt", "a2"}, {"b.txt", "b1"}},
       {{DigestMismatch::missing_file, "c.txt", ""}}},
      {"a version that reads the recorded files as an earlier one",
       kRecordedAlike,
       "1.2",
       {{"a.txt", "a2"}, {"b.txt", "b1"}, {"d.txt", "d1"}},
       {{DigestMismatch::same_reading, "", "1.1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_with_recorded(c.recorded, c.version, c.readings), c.expected) << c.name;
  }
}

TEST(EngineVersionTest, EachFixtureFileDigestIsRecordedBesideTheEngineVersion) {
  const std::vector<std::filesystem::path> paths = extraction_fixture_paths();
  ASSERT_FALSE(paths.empty());
  const model::Profile profile = profile_with_warning_lists();
  EngineServices engine(kDigestReadingClock, tallyport::testing::test_executor());
  std::vector<FileReading> readings;
  std::vector<std::string> listings;
  for (const auto& path : paths) {
    auto source = read_source_file(path);
    ASSERT_OK(source) << path;
    std::vector<model::SourceInput> sources;
    sources.push_back(std::move(*source));
    auto review = engine.analyse_sources(std::move(sources), profile, "Extraction fixtures");
    ASSERT_OK(review) << path;
    EXPECT_EQ(review->engine_version, model::kEngineVersion);
    // The reading is what a saved review's deep check will compare against.
    EXPECT_OK(model::validate_review(*review, true, engine)) << path;
    listings.push_back(extraction_listing(*review));
    readings.push_back({path.filename().string(), base::sha256_hex(listings.back())});
  }

  const std::string version(model::kEngineVersion);
  const auto listing_of = [&](const std::string& file) {
    const auto at = std::find_if(readings.begin(), readings.end(),
                                 [&](const auto& reading) { return reading.file == file; });
    return listings[static_cast<std::size_t>(at - readings.begin())];
  };
  for (const auto& m : compare_with_recorded(kFixtureDigests, version, readings)) {
    const std::string fixture = "tests/fixtures/extraction/" + m.file;
    switch (m.kind) {
      case DigestMismatch::unrecorded:
        ADD_FAILURE() << fixture << " has no digest recorded for engine version " << version
                      << ": add {\"" << version << "\", \"" << m.file << "\", \"" << m.detail
                      << "\"} to kFixtureDigests in " << kDigestFile
                      << ".\nWhat extraction yields from it:\n"
                      << listing_of(m.file);
        break;
      case DigestMismatch::changed:
        ADD_FAILURE() << "What extraction yields from " << fixture
                      << " changed while the engine version stayed " << version
                      << ". Raise kEngineVersion in " << kVersionFile
                      << " and record the new digest " << m.detail << " of " << m.file
                      << " beside the new version in kFixtureDigests in " << kDigestFile
                      << "; reviews saved by earlier engines then open without being compared "
                         "with the new reading.\nWhat extraction yields from it now:\n"
                      << listing_of(m.file);
        break;
      case DigestMismatch::missing_file:
        ADD_FAILURE() << "kFixtureDigests in " << kDigestFile << " records " << fixture
                      << " for engine version " << version
                      << ", and there is no such file: restore it or remove its row.";
        break;
      case DigestMismatch::same_reading:
        ADD_FAILURE() << "Engine versions " << m.detail << " and " << version
                      << " record the same digest for every fixture file they both read: add "
                         "evidence lines that the new version reads otherwise to one of those "
                         "files in tests/fixtures/extraction.";
        break;
    }
  }
}

}  // namespace
}  // namespace tallyport::engine
