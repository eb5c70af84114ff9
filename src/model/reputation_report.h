#pragma once

// The advisory record of one consented reputation lookup run over indicators of one review.
// It never changes the review; `review_sha256` ties it to the review's compact form at the
// time of the run, so any later change to the review makes the report stale.
//
// Written forms: compact and pretty keep the member order below; the JSON-value form is a
// generic object, so it lists members in byte order of their names. Readers skip unknown
// members at every level; only `first_seen` and `last_seen` may be absent (read as null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::model {

inline constexpr std::string_view kReputationCaution =
    "Reputation is advisory; missing records or zero detections do not imply safe.";
inline constexpr std::string_view kReputationScreenedOutCaution =
    "Private, reserved, or otherwise unsafe-to-disclose indicator was not sent externally.";

// One provider's answer about one indicator.
struct EvidenceSignal {
  std::string provider;
  std::string status;
  std::string description;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::string source_url;

  void write_json(std::string& out) const;
  void write_json_pretty(JsonWriter& writer) const;
  json::Value to_json_value() const;
  static JsonResult<EvidenceSignal> read_json(JsonReader& reader);

  static constexpr std::string_view kRecordName = "EvidenceSignal";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("provider"), s.provider);
    v(required("status"), s.status);
    v(required("description"), s.description);
    v(optional("first_seen"), s.first_seen);
    v(optional("last_seen"), s.last_seen);
    v(required("source_url"), s.source_url);
  }
  bool operator==(const EvidenceSignal&) const = default;
};

// What the providers said about one selected indicator.
struct IndicatorReputation {
  std::string indicator_id;
  IndicatorKind kind = IndicatorKind::ipv4;
  std::string value;
  std::vector<EvidenceSignal> signals;
  std::string caution;

  void write_json(std::string& out) const;
  void write_json_pretty(JsonWriter& writer) const;
  json::Value to_json_value() const;
  static JsonResult<IndicatorReputation> read_json(JsonReader& reader);

  static constexpr std::string_view kRecordName = "IndicatorReputation";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("indicator_id"), s.indicator_id);
    v(required("kind"), s.kind);
    v(required("value"), s.value);
    v(required("signals"), s.signals);
    v(required("caution"), s.caution);
  }
  bool operator==(const IndicatorReputation&) const = default;
};

struct ReputationReport {
  std::uint32_t schema_version = 1;
  std::string review_id;
  std::string review_sha256;
  std::string checked_at;
  std::uint64_t lookups = 0;
  std::vector<IndicatorReputation> indicators;

  // Appends the compact form.
  void write_json(std::string& out) const;
  // The document form, two-space indentation, no final line feed.
  void write_json_pretty(JsonWriter& writer) const;
  json::Value to_json_value() const;
  // Reads one report at the reader's position; the caller checks what follows.
  static JsonResult<ReputationReport> read_json(JsonReader& reader);

  static constexpr std::string_view kRecordName = "ReputationReport";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("review_id"), s.review_id);
    v(required("review_sha256"), s.review_sha256);
    v(required("checked_at"), s.checked_at);
    v(required("lookups"), s.lookups);
    v(required("indicators"), s.indicators);
  }
  bool operator==(const ReputationReport&) const = default;
};

// A whole report document: the report, then nothing but JSON white space. The error text
// carries the reader's line and column.
base::Result<ReputationReport> parse_reputation_report(std::string_view bytes);

// Compiled once, in reputation_report_json.cpp.
extern template struct JsonCodec<EvidenceSignal>;
extern template struct JsonCodec<IndicatorReputation>;
extern template struct JsonCodec<ReputationReport>;

}  // namespace tallyport::model
