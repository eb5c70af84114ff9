#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"
#include "model/profile.h"

namespace tallyport::model {

// The engine version of a review document that does not state one.
inline constexpr std::string_view kDefaultEngineVersion = "0.1.0";
// The version of what the analysis engine yields: it rises whenever the same sources can give
// other indicators, evidence, findings or import issues, so that a review saved by an earlier
// engine is not compared with this one's reading of its sources. The program's own version is
// model::kProgramVersion. tests/engine/engine_version_test.cpp holds each version's digests.
inline constexpr std::string_view kEngineVersion = "0.5.6";

// One evidence source.
struct SourceInput {
  std::string id;
  std::string name;
  std::string sha256;
  InputFormat format = InputFormat::text;
  // Shared by the copies of a source (a review's, its deep check's, a case's).
  SharedText content;

  // A new source with a fresh identifier and the digest of its content.
  static SourceInput make(std::string name, std::string content, InputFormat format);

  static constexpr std::string_view kRecordName = "SourceInput";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("name"), s.name);
    v(required("sha256"), s.sha256);
    v(required("format"), s.format);
    v(required("content"), s.content);
  }
  bool operator==(const SourceInput&) const = default;
};

// One place where an indicator was seen.
// What repeats across the observations of one source or evidence text is shared.
struct Observation {
  SharedText source_id;
  SharedText source_name;
  SharedText source_sha256;
  std::string location;
  SharedText raw;
  SharedText context;
  SharedText decision_evidence_sha256;

  static constexpr std::string_view kRecordName = "Observation";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("source_id"), s.source_id);
    v(required("source_name"), s.source_name);
    v(required("source_sha256"), s.source_sha256);
    v(required("location"), s.location);
    v(required("raw"), s.raw);
    v(required("context"), s.context);
    v(defaulted("decision_evidence_sha256"), s.decision_evidence_sha256);
  }
  bool operator==(const Observation&) const = default;
};

// Asks for the texts of an observation to be brought into the cache ahead of reading them: the
// observations of an indicator are contiguous, but the texts they hold lie wherever their
// evidence was scanned, and walking a list would otherwise wait on each in turn.
inline void prefetch_texts(const Observation& o) {
  __builtin_prefetch(o.location.data());
  __builtin_prefetch(o.raw.data());
  __builtin_prefetch(o.context.data());
  __builtin_prefetch(o.context.data() + 64);
  __builtin_prefetch(o.context.data() + 128);
}

// A note raised on an indicator.
struct Finding {
  std::string code;
  Severity severity = Severity::info;
  std::string message;
  std::optional<std::string> list;

  static constexpr std::string_view kRecordName = "Finding";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("code"), s.code);
    v(required("severity"), s.severity);
    v(required("message"), s.message);
    v(optional("list"), s.list);
  }
  bool operator==(const Finding&) const = default;
};

// The decision on one indicator.
struct ReviewDecision {
  DecisionState state = DecisionState::needs_review;
  std::string reason;
  std::string updated_at;
  std::string context_fingerprint;
  std::optional<std::string> inherited_from;

  static constexpr std::string_view kRecordName = "ReviewDecision";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("state"), s.state);
    v(required("reason"), s.reason);
    v(required("updated_at"), s.updated_at);
    v(required("context_fingerprint"), s.context_fingerprint);
    v(optional("inherited_from"), s.inherited_from);
  }
  bool operator==(const ReviewDecision&) const = default;
};

// One reviewed indicator.
struct Indicator {
  std::string id;
  IndicatorKind kind = IndicatorKind::ipv4;
  std::string value;
  std::vector<Observation> observations;
  std::vector<Finding> findings;
  ReviewDecision decision;

  static constexpr std::string_view kRecordName = "Indicator";
  // A review's list of indicators is most of its text: read on several threads.
  static constexpr bool kReadInParallel = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("kind"), s.kind);
    v(required("value"), s.value);
    v(required("observations"), s.observations);
    v(required("findings"), s.findings);
    v(required("decision"), s.decision);
  }
  bool operator==(const Indicator&) const = default;
};

// A problem met while importing a source.
struct ImportIssue {
  std::string source_name;
  std::string location;
  std::string raw;
  std::string message;

  static constexpr std::string_view kRecordName = "ImportIssue";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("source_name"), s.source_name);
    v(required("location"), s.location);
    v(required("raw"), s.raw);
    v(required("message"), s.message);
  }
  bool operator==(const ImportIssue&) const = default;
};

// The review document.
struct Review {
  std::uint32_t schema_version = 1;
  std::string engine_version = std::string(kDefaultEngineVersion);
  std::string id;
  std::string title;
  std::string created_at;
  Profile profile;
  std::string profile_hash;
  std::vector<SourceInput> sources;
  std::vector<Indicator> indicators;
  std::vector<ImportIssue> issues;

  struct DecisionCounts {
    std::size_t keep = 0, exclude = 0, needs_review = 0;
    bool operator==(const DecisionCounts&) const = default;
  };
  DecisionCounts decision_counts() const;

  static constexpr std::string_view kRecordName = "Review";
  // A deep check can start on the sources before the indicators are read.
  static constexpr bool kWatchedWhileRead = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(defaulted("engine_version"), s.engine_version);
    v(required("id"), s.id);
    v(required("title"), s.title);
    v(required("created_at"), s.created_at);
    v(required("profile"), s.profile);
    v(required("profile_hash"), s.profile_hash);
    v(required("sources"), s.sources);
    v(required("indicators"), s.indicators);
    v(required("issues"), s.issues);
  }
  bool operator==(const Review&) const = default;
};

// The writers by the names the rest of the program uses. Each writes nothing after the
// closing brace.
void review_write_compact(const Review& review, std::string& out);
void review_write_pretty(const Review& review, JsonWriter& writer);
// Feeds the compact form into a digest; returns its SHA-256 hex. With an executor, the long
// arrays are written on its workers.
std::string review_write_io(const Review& review, base::Executor* executor = nullptr);
void finding_write_compact(const Finding& finding, std::string& out);
void review_decision_write_compact(const ReviewDecision& decision, std::string& out);

// Identifiers and digests.
bool is_document_id(std::string_view text);
std::string indicator_identity(IndicatorKind kind, std::string_view value);
// The context fingerprint of an indicator's evidence under a profile hash.
std::string indicator_evidence_digest(const Indicator& indicator, std::string_view profile_hash);
// Whether two indicators have the same fingerprint under any one profile hash, told from what
// the fingerprint is taken of (kind, value, findings, and the observations' source digests,
// locations, raw texts and contexts in any order) without taking it.
bool same_evidence(const Indicator& a, const Indicator& b);
bool findings_equal(const std::vector<Finding>& a, const std::vector<Finding>& b);

// Compiled once, in review_json.cpp.
extern template struct JsonCodec<SourceInput>;
extern template struct JsonCodec<Observation>;
extern template struct JsonCodec<Finding>;
extern template struct JsonCodec<ReviewDecision>;
extern template struct JsonCodec<Indicator>;
extern template struct JsonCodec<ImportIssue>;
extern template struct JsonCodec<Review>;

}  // namespace tallyport::model
