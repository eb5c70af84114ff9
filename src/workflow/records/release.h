#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "model/enums.h"
#include "model/json_record.h"
#include "model/shared_text.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::workflow {

// Why a release no longer carries an indicator of its baseline.
enum class RemovalReason : std::uint8_t { absent, excluded, expired, pending_review };

}  // namespace tallyport::workflow

template <>
struct tallyport::model::EnumTexts<tallyport::workflow::RemovalReason> {
  static constexpr std::array<std::string_view, 4> texts = {"absent", "excluded", "expired",
                                                            "pending_review"};
};
static_assert(
    tallyport::model::texts_cover_members<tallyport::workflow::RemovalReason>(),
    "every RemovalReason member needs its text in EnumTexts<RemovalReason>, in declaration order");

namespace tallyport::workflow {

// One indicator as published, with the lifecycle data it had at the release.
// Its texts are shared: a release lists each indicator again in its delta, and many
// indicators carry the same times.
struct ReleasedIndicator {
  model::SharedText id;
  model::IndicatorKind kind = model::IndicatorKind::ipv4;
  model::SharedText value;
  model::SharedText stix_id;
  model::SharedText created_at;
  model::SharedText modified_at;
  model::SharedText valid_from;
  model::SharedText valid_until;

  static constexpr std::string_view kRecordName = "ReleasedIndicator";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("kind"), s.kind);
    v(required("value"), s.value);
    v(required("stix_id"), s.stix_id);
    v(required("created_at"), s.created_at);
    v(required("modified_at"), s.modified_at);
    v(required("valid_from"), s.valid_from);
    v(required("valid_until"), s.valid_until);
  }
  bool operator==(const ReleasedIndicator&) const = default;
};

struct Removal {
  std::string id;
  model::IndicatorKind kind = model::IndicatorKind::ipv4;
  std::string value;
  std::string stix_id;
  RemovalReason reason = RemovalReason::absent;

  static constexpr std::string_view kRecordName = "Removal";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("kind"), s.kind);
    v(required("value"), s.value);
    v(required("stix_id"), s.stix_id);
    v(required("reason"), s.reason);
  }
  bool operator==(const Removal&) const = default;
};

// A release's change against its baseline release.
struct ReleaseDelta {
  std::optional<std::string> baseline_id;
  std::vector<ReleasedIndicator> added;
  std::vector<ReleasedIndicator> updated;
  std::vector<Removal> removed;

  static constexpr std::string_view kRecordName = "ReleaseDelta";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(nullable("baseline_id"), s.baseline_id);
    v(required("added"), s.added);
    v(required("updated"), s.updated);
    v(required("removed"), s.removed);
  }
  bool operator==(const ReleaseDelta&) const = default;
};

// One sealed, versioned release of a workflow.
struct Release {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string workflow_id;
  std::string client_id;
  std::string candidate_digest;
  std::string created_at;
  std::vector<ReleasedIndicator> indicators;
  ReleaseDelta delta;
  std::string digest;

  static constexpr std::string_view kRecordName = "Release";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("id"), s.id);
    v(required("workflow_id"), s.workflow_id);
    v(required("client_id"), s.client_id);
    v(required("candidate_digest"), s.candidate_digest);
    v(required("created_at"), s.created_at);
    v(required("indicators"), s.indicators);
    v(required("delta"), s.delta);
    v(required("digest"), s.digest);
  }
  bool operator==(const Release&) const = default;
};

// SHA-256 hex of the compact text of `release` with its `digest` emptied: the value a
// sealed release holds as its `digest`.
std::string release_digest(const Release& release);
// The same, its long arrays written on the executor's threads (the same bytes).
std::string release_digest(const Release& release, base::Executor& executor);

// One reason that blocks publication of a run.
struct GateBlocker {
  std::string code;
  std::string message;
  std::optional<std::string> indicator_id;

  static constexpr std::string_view kRecordName = "GateBlocker";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("code"), s.code);
    v(required("message"), s.message);
    v(nullable("indicator_id"), s.indicator_id);
  }
  bool operator==(const GateBlocker&) const = default;
};

// The outcome of holding a run against its policy.
struct PublicationGate {
  bool passed = true;
  std::vector<GateBlocker> blockers;
  std::uint64_t pending = 0;
  std::uint64_t kept = 0;
  std::uint64_t expired = 0;
  std::uint64_t removals = 0;

  static constexpr std::string_view kRecordName = "PublicationGate";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("passed"), s.passed);
    v(required("blockers"), s.blockers);
    v(required("pending"), s.pending);
    v(required("kept"), s.kept);
    v(required("expired"), s.expired);
    v(required("removals"), s.removals);
  }
  bool operator==(const PublicationGate&) const = default;
};

// "indicators.json" of a release bundle, the document a feed serves.
struct PublishedFeed {
  std::uint32_t schema_version = 1;
  std::string release_id;
  std::vector<ReleasedIndicator> indicators;

  static constexpr std::string_view kRecordName = "PublishedFeed";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("release_id"), s.release_id);
    v(required("indicators"), s.indicators);
  }
  bool operator==(const PublishedFeed&) const = default;
};

}  // namespace tallyport::workflow

// Compiled once, in release_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<workflow::ReleasedIndicator>;
extern template struct JsonCodec<workflow::Removal>;
extern template struct JsonCodec<workflow::ReleaseDelta>;
extern template struct JsonCodec<workflow::Release>;
extern template struct JsonCodec<workflow::GateBlocker>;
extern template struct JsonCodec<workflow::PublicationGate>;
extern template struct JsonCodec<workflow::PublishedFeed>;
}  // namespace tallyport::model
