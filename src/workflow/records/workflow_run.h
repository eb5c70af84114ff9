#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"
#include "model/review.h"
#include "model/shared_text.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::workflow {

// How an indicator changed against the previous run.
enum class ChangeKind : std::uint8_t { new_indicator, unchanged, evidence_changed, absent };

}  // namespace tallyport::workflow

template <>
struct tallyport::model::EnumTexts<tallyport::workflow::ChangeKind> {
  static constexpr std::array<std::string_view, 4> texts = {"new", "unchanged", "evidence_changed",
                                                            "absent"};
};
static_assert(
    tallyport::model::texts_cover_members<tallyport::workflow::ChangeKind>(),
    "every ChangeKind member needs its text in EnumTexts<ChangeKind>, in declaration order");

namespace tallyport::workflow {

struct WorkflowChange {
  std::string indicator_id;
  ChangeKind kind = ChangeKind::new_indicator;
  std::optional<model::DecisionState> previous_state;

  static constexpr std::string_view kRecordName = "WorkflowChange";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("indicator_id"), s.indicator_id);
    v(required("kind"), s.kind);
    v(nullable("previous_state"), s.previous_state);
  }
  bool operator==(const WorkflowChange&) const = default;
};

// One extension of an indicator's validity.
struct Renewal {
  std::string at;
  std::string reason;
  std::string previous_valid_until;

  static constexpr std::string_view kRecordName = "Renewal";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("at"), s.at);
    v(required("reason"), s.reason);
    v(required("previous_valid_until"), s.previous_valid_until);
  }
  bool operator==(const Renewal&) const = default;
};

// The STIX lifecycle of one indicator. Times and identifiers are held as text; the
// engine checks their form. The texts are shared: most indicators of a run carry the times
// of one preparation or renewal, and a release lists them again.
struct Lifecycle {
  model::SharedText stix_id;
  model::SharedText created_at;
  model::SharedText modified_at;
  model::SharedText valid_from;
  model::SharedText valid_until;
  std::vector<Renewal> renewals;

  static constexpr std::string_view kRecordName = "Lifecycle";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("stix_id"), s.stix_id);
    v(required("created_at"), s.created_at);
    v(required("modified_at"), s.modified_at);
    v(required("valid_from"), s.valid_from);
    v(required("valid_until"), s.valid_until);
    v(required("renewals"), s.renewals);
  }
  bool operator==(const Lifecycle&) const = default;
};

// One prepared run of a workflow. The maps are keyed by indicator id in byte order.
struct WorkflowRun {
  std::uint32_t schema_version = 1;
  std::string id;
  WorkflowConfig workflow;
  std::string as_of;
  model::Review review;
  std::vector<WorkflowChange> changes;
  std::map<std::string, model::ReviewDecision> prior_decisions;
  std::map<std::string, Lifecycle> lifecycle;
  std::optional<Release> baseline;

  static constexpr std::string_view kRecordName = "WorkflowRun";
  static constexpr bool kRefuseUnknown = true;
  // The analysis of the sources can start before the indicators are read.
  static constexpr bool kWatchedWhileRead = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("id"), s.id);
    v(required("workflow"), s.workflow);
    v(required("as_of"), s.as_of);
    v(required("review"), s.review);
    v(required("changes"), s.changes);
    v(required("prior_decisions"), s.prior_decisions);
    v(required("lifecycle"), s.lifecycle);
    v(nullable("baseline"), s.baseline);
  }
  bool operator==(const WorkflowRun&) const = default;
};

}  // namespace tallyport::workflow

// Compiled once, in workflow_run_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<workflow::WorkflowChange>;
extern template struct JsonCodec<workflow::Renewal>;
extern template struct JsonCodec<workflow::Lifecycle>;
extern template struct JsonCodec<workflow::WorkflowRun>;
}  // namespace tallyport::model
