#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/json_record.h"

namespace tallyport::model {

// Records that the command line prints and never reads back.

struct CaseSummary {
  std::string id;
  std::string name;
  std::string updated_at;
  std::uint64_t reviews = 0;
  std::uint64_t releases = 0;

  static constexpr std::string_view kRecordName = "CaseSummary";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("name"), s.name);
    v(required("updated_at"), s.updated_at);
    v(required("reviews"), s.reviews);
    v(required("releases"), s.releases);
  }
  bool operator==(const CaseSummary&) const = default;
};

struct ReviewDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> changed;
  std::vector<std::string> unchanged;
  std::vector<std::string> decisions_changed;
  bool profile_changed = false;

  static constexpr std::string_view kRecordName = "ReviewDiff";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("added"), s.added);
    v(required("removed"), s.removed);
    v(required("changed"), s.changed);
    v(required("unchanged"), s.unchanged);
    v(required("decisions_changed"), s.decisions_changed);
    v(required("profile_changed"), s.profile_changed);
  }
  bool operator==(const ReviewDiff&) const = default;
};

struct DecisionReuseResult {
  std::uint64_t applied = 0;
  std::uint64_t needs_review = 0;
  std::uint64_t untouched = 0;

  static constexpr std::string_view kRecordName = "DecisionReuseResult";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("applied"), s.applied);
    v(required("needs_review"), s.needs_review);
    v(required("untouched"), s.untouched);
  }
  bool operator==(const DecisionReuseResult&) const = default;
};

struct SourceChange {
  std::string source_id;
  bool changed = false;
  std::string sha256;
  std::string output;  // a file path; must be valid UTF-8 to be printed

  static constexpr std::string_view kRecordName = "SourceChange";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("source_id"), s.source_id);
    v(required("changed"), s.changed);
    v(required("sha256"), s.sha256);
    v(required("output"), s.output);
  }
  bool operator==(const SourceChange&) const = default;
};

// Pretty text of a printed record, failing when a path member is not valid UTF-8.
base::Result<std::string> source_change_write_pretty(const SourceChange& change);

// A path as the text of a printed result: its bytes, neither normalised nor made absolute;
// fails with "path contains invalid UTF-8 characters" when they are not UTF-8. Commands check
// the paths they will print before they write anything.
base::Result<std::string> path_to_string(const std::filesystem::path& path);

// Compiled once, in results_json.cpp.
extern template struct JsonCodec<CaseSummary>;
extern template struct JsonCodec<ReviewDiff>;
extern template struct JsonCodec<DecisionReuseResult>;
extern template struct JsonCodec<SourceChange>;

}  // namespace tallyport::model
