#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::model {

// How far an indicator's evidence corroborates it, in rising order. A review order, never
// a verdict.
enum class PriorityLevel : std::uint8_t { low, medium, high };

template <>
struct EnumTexts<PriorityLevel> {
  static constexpr std::array<std::string_view, 3> texts = {"low", "medium", "high"};
};
static_assert(
    texts_cover_members<PriorityLevel>(),
    "every PriorityLevel member needs its text in EnumTexts<PriorityLevel>, in declaration order");

// The numbers that turn corroboration counts into points, a score and a level. A
// default-constructed value is the default rules; reading imposes no range.
struct PriorityRules {
  std::uint32_t repeated_observation_weight = 1;
  std::uint32_t distinct_source_weight = 3;
  std::uint32_t repeat_cap = 4;
  std::uint32_t source_cap = 4;
  std::uint32_t medium_threshold = 3;
  std::uint32_t high_threshold = 8;

  static constexpr std::string_view kRecordName = "PriorityRules";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(defaulted("repeated_observation_weight"), s.repeated_observation_weight);
    v(defaulted("distinct_source_weight"), s.distinct_source_weight);
    v(defaulted("repeat_cap"), s.repeat_cap);
    v(defaulted("source_cap"), s.source_cap);
    v(defaulted("medium_threshold"), s.medium_threshold);
    v(defaulted("high_threshold"), s.high_threshold);
  }
  bool operator==(const PriorityRules&) const = default;
};

// The priority of one indicator: its counts, points, score and level.
struct EvidenceTally {
  std::uint32_t score = 0;
  PriorityLevel level = PriorityLevel::low;
  std::uint64_t recorded_observations = 0;
  std::uint64_t distinct_source_ids = 0;
  std::uint64_t distinct_source_contents = 0;
  std::uint64_t deduplicated_observations = 0;
  std::uint32_t repeat_points = 0;
  std::uint32_t source_points = 0;

  static constexpr std::string_view kRecordName = "EvidenceTally";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("score"), s.score);
    v(required("level"), s.level);
    v(required("recorded_observations"), s.recorded_observations);
    v(required("distinct_source_ids"), s.distinct_source_ids);
    v(required("distinct_source_contents"), s.distinct_source_contents);
    v(required("deduplicated_observations"), s.deduplicated_observations);
    v(required("repeat_points"), s.repeat_points);
    v(required("source_points"), s.source_points);
  }
  bool operator==(const EvidenceTally&) const = default;
};

// One indicator of a priority report; `indicator` is the defanged display value.
struct PriorityEntry {
  std::string indicator_id;
  std::string indicator;
  IndicatorKind kind = IndicatorKind::ipv4;
  DecisionState decision = DecisionState::needs_review;
  EvidenceTally priority;

  static constexpr std::string_view kRecordName = "PriorityEntry";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("indicator_id"), s.indicator_id);
    v(required("indicator"), s.indicator);
    v(required("kind"), s.kind);
    v(required("decision"), s.decision);
    v(required("priority"), s.priority);
  }
  bool operator==(const PriorityEntry&) const = default;
};

// The indicators of one review, highest score first, cut to a limit. Only ever written.
struct PriorityReport {
  std::string review_id;
  std::string interpretation;
  PriorityRules rules;
  std::uint64_t total_indicators = 0;
  std::vector<PriorityEntry> entries;

  static constexpr std::string_view kRecordName = "PriorityReport";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("review_id"), s.review_id);
    v(required("interpretation"), s.interpretation);
    v(required("rules"), s.rules);
    v(required("total_indicators"), s.total_indicators);
    v(required("entries"), s.entries);
  }
  bool operator==(const PriorityReport&) const = default;
};

// Compiled once, in priority_json.cpp.
extern template struct JsonCodec<PriorityRules>;
extern template struct JsonCodec<EvidenceTally>;
extern template struct JsonCodec<PriorityEntry>;
extern template struct JsonCodec<PriorityReport>;

}  // namespace tallyport::model
