#pragma once

// The records that recording and the queries of the history index return. Each lists its
// members once, in the order of its JSON form (model/json_codec.h derives the writers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::history {

inline constexpr std::string_view kHistoryInterpretation =
    "Indexed review creation times, not network-event timestamps. Prior decisions are "
    "contextual only; review files may have changed since indexing.";

// One indexed review: the values of its `reviews` row.
struct HistoryReviewEntry {
  std::string review_id;
  std::string investigation;
  std::string title;
  std::string review_at;
  std::string indexed_at;
  std::string review_path;
  std::string review_sha256;
  std::int64_t indicator_count = 0;

  static constexpr std::string_view kRecordName = "HistoryReviewEntry";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("review_id"), s.review_id);
    v(model::required("investigation"), s.investigation);
    v(model::required("title"), s.title);
    v(model::required("review_at"), s.review_at);
    v(model::required("indexed_at"), s.indexed_at);
    v(model::required("review_path"), s.review_path);
    v(model::required("review_sha256"), s.review_sha256);
    v(model::required("indicator_count"), s.indicator_count);
  }
  bool operator==(const HistoryReviewEntry&) const = default;
};

// One earlier sighting of an indicator, with the review that held it.
struct HistorySighting {
  std::string review_id;
  std::string investigation;
  std::string title;
  std::string review_at;
  std::string indexed_at;
  std::string review_path;
  std::string review_sha256;
  std::int64_t observations = 0;
  std::int64_t distinct_source_contents = 0;
  std::string decision;
  std::string reason;
  std::string decision_at;

  static constexpr std::string_view kRecordName = "HistorySighting";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("review_id"), s.review_id);
    v(model::required("investigation"), s.investigation);
    v(model::required("title"), s.title);
    v(model::required("review_at"), s.review_at);
    v(model::required("indexed_at"), s.indexed_at);
    v(model::required("review_path"), s.review_path);
    v(model::required("review_sha256"), s.review_sha256);
    v(model::required("observations"), s.observations);
    v(model::required("distinct_source_contents"), s.distinct_source_contents);
    v(model::required("decision"), s.decision);
    v(model::required("reason"), s.reason);
    v(model::required("decision_at"), s.decision_at);
  }
  bool operator==(const HistorySighting&) const = default;
};

// The result of a find: a summary over every indexed review that holds the indicator and the
// newest of its sightings.
struct IndicatorHistory {
  std::string indicator;  // the defanged display form
  model::IndicatorKind kind = model::IndicatorKind::ipv4;
  std::int64_t matching_reviews = 0;
  std::int64_t matching_investigations = 0;
  std::optional<std::string> earliest_review_at;
  std::optional<std::string> latest_review_at;
  bool truncated = false;
  std::string interpretation = std::string(kHistoryInterpretation);
  std::vector<HistorySighting> sightings;

  static constexpr std::string_view kRecordName = "IndicatorHistory";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("indicator"), s.indicator);
    v(model::required("kind"), s.kind);
    v(model::required("matching_reviews"), s.matching_reviews);
    v(model::required("matching_investigations"), s.matching_investigations);
    v(model::required("earliest_review_at"), s.earliest_review_at);
    v(model::required("latest_review_at"), s.latest_review_at);
    v(model::required("truncated"), s.truncated);
    v(model::required("interpretation"), s.interpretation);
    v(model::required("sightings"), s.sightings);
  }
  bool operator==(const IndicatorHistory&) const = default;
};

}  // namespace tallyport::history

// Compiled once, in history_records_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<history::HistoryReviewEntry>;
extern template struct JsonCodec<history::HistorySighting>;
extern template struct JsonCodec<history::IndicatorHistory>;
}  // namespace tallyport::model
