/*
 * Defines the records for applied feeds, deployments and collection, together with their JSON
 * form. Each record lists its members once in a static fields() template, which hands every key
 * and member to a visitor; the JSON codecs work from that list. Enums take their JSON texts from
 * EnumTexts specialisations, matched by position. The codecs themselves are declared extern at the
 * end, so including this header does not compile them again.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"
#include "workflow/records/release.h"

namespace tallyport::workflow {

// Why an indicator of the previous applied snapshot is no longer active.
enum class FeedRemovalReason : std::uint8_t { expired, not_in_published_snapshot, not_yet_valid };
// The kind of lookup file a deployment writes.
enum class DeploymentTarget : std::uint8_t { splunk, wazuh, elastic, sentinel };
// How far an apply got: its receipt is written "applying" before the lookup file changes and
// rewritten "applied" once it has.
enum class DeploymentStatus : std::uint8_t { applying, applied };
// The texts below follow this order, so a new kind needs its text at the same position.
enum class CollectionSourceKind : std::uint8_t { json, csv, stix_taxii21, misp_rest_search };

}  // namespace tallyport::workflow

// A specialisation has to be declared before anything instantiates EnumTexts for that enum, so
// these stand between the enums and the records that use them.
template <>
struct tallyport::model::EnumTexts<tallyport::workflow::FeedRemovalReason> {
  // Position links member and text: not_in_published_snapshot has the value 1 and takes texts[1].
  // A member inserted in the middle shifts the later ones, and their texts must shift with it.
  static constexpr std::array<std::string_view, 3> texts = {"expired", "not_in_published_snapshot",
                                                            "not_yet_valid"};
};
static_assert(tallyport::model::texts_cover_members<tallyport::workflow::FeedRemovalReason>(),
              "every FeedRemovalReason member needs its text in EnumTexts<FeedRemovalReason>, in "
              "declaration order");
template <>
struct tallyport::model::EnumTexts<tallyport::workflow::DeploymentTarget> {
  // Plans hold these texts as their `target`, so changing one affects plans already written.
  static constexpr std::array<std::string_view, 4> texts = {"splunk", "wazuh", "elastic",
                                                            "sentinel"};
};
static_assert(tallyport::model::texts_cover_members<tallyport::workflow::DeploymentTarget>(),
              "every DeploymentTarget member needs its text in EnumTexts<DeploymentTarget>, in "
              "declaration order");
template <>
struct tallyport::model::EnumTexts<tallyport::workflow::DeploymentStatus> {
  // Receipts on disk hold these texts, and they tell an interrupted apply from a finished one.
  static constexpr std::array<std::string_view, 2> texts = {"applying", "applied"};
};
static_assert(tallyport::model::texts_cover_members<tallyport::workflow::DeploymentStatus>(),
              "every DeploymentStatus member needs its text in EnumTexts<DeploymentStatus>, in "
              "declaration order");
template <>
struct tallyport::model::EnumTexts<tallyport::workflow::CollectionSourceKind> {
  static constexpr std::array<std::string_view, 4> texts = {"json", "csv", "stix_taxii21",
                                                            "misp_rest_search"};
};
static_assert(tallyport::model::texts_cover_members<tallyport::workflow::CollectionSourceKind>(),
              "every CollectionSourceKind member needs its text in "
              "EnumTexts<CollectionSourceKind>, in declaration order");

namespace tallyport::workflow {

// Passed to expecting() for `destination` and `output`, whose type is a plain std::string and
// cannot by itself tell a path from other text.
inline constexpr std::string_view kPathExpected = "path string";
// Passed to expecting() for the 64-bit counters of a plan; the 32-bit schema versions go without
// it.
inline constexpr std::string_view kCountExpected = "usize";

// Carries its own copy of the indicator's kind, value and stix_id, so a removal can be read
// without the snapshot that last held the indicator.
struct FeedRemoval {
  std::string id;
  model::IndicatorKind kind = model::IndicatorKind::ipv4;
  std::string value;
  std::string stix_id;
  // The default only gives a new object a defined value; the key is required when a record is
  // read.
  FeedRemovalReason reason = FeedRemovalReason::expired;

  static constexpr std::string_view kRecordName = "FeedRemoval";
  static constexpr bool kRefuseUnknown = true;
  // Self is deduced as const or non-const, so one list serves both a visitor that reads the
  // members and one that fills them.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("kind"), s.kind);
    v(required("value"), s.value);
    v(required("stix_id"), s.stix_id);
    v(required("reason"), s.reason);
  }
  // Compares all members by itself, so a new member joins equality at once, while fields() has to
  // be extended by hand.
  bool operator==(const FeedRemoval&) const = default;
};

// A pulled feed reconciled against the previously applied one.
struct AppliedSnapshot {
  std::uint32_t schema_version = 1;
  std::string identity;
  std::string origin;
  std::string workflow_id;
  // Empty where no ETag is recorded; the rest of the snapshot does not depend on it.
  std::optional<std::string> source_etag;
  std::string release_id;
  // Kept apart from active_indicators because a published indicator need not be active: it may
  // have expired or not yet be valid at `evaluated_at`.
  std::vector<ReleasedIndicator> published_indicators;
  std::string evaluated_at;
  std::vector<ReleasedIndicator> active_indicators;
  // Added and updated entries are whole indicators, whereas removed ones are FeedRemovals, which
  // add the reason.
  std::vector<ReleasedIndicator> added;
  std::vector<ReleasedIndicator> updated;
  std::vector<FeedRemoval> removed;

  static constexpr std::string_view kRecordName = "AppliedSnapshot";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("identity"), s.identity);
    v(required("origin"), s.origin);
    v(required("workflow_id"), s.workflow_id);
    v(nullable("source_etag"), s.source_etag);
    v(required("release_id"), s.release_id);
    v(required("published_indicators"), s.published_indicators);
    v(required("evaluated_at"), s.evaluated_at);
    v(required("active_indicators"), s.active_indicators);
    v(required("added"), s.added);
    v(required("updated"), s.updated);
    v(required("removed"), s.removed);
  }
  bool operator==(const AppliedSnapshot&) const = default;
};

// What `deploy plan` will write where, pinned by digests.
struct DeploymentPlan {
  std::uint32_t schema_version = 1;
  DeploymentTarget target = DeploymentTarget::splunk;
  std::string destination;
  std::string workflow_id;
  std::string release_id;
  std::string snapshot_sha256;
  // An empty optional says that there is no previous digest, which differs from a digest of empty
  // content.
  std::optional<std::string> previous_sha256;
  std::string proposed_sha256;
  // The plan holds the full new text beside its digest, so it can grow as large as the lookup
  // file.
  std::string new_content;
  // Only totals are kept here; the indicators behind them are listed in the applied snapshot.
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::string approval_digest;

  static constexpr std::string_view kRecordName = "DeploymentPlan";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    // A plan's bytes are digested and compared, so renaming or adding a key here changes the
    // digest of an otherwise equal plan.
    v(required("schema_version"), s.schema_version);
    v(required("target"), s.target);
    v(expecting(required("destination"), kPathExpected), s.destination);
    v(required("workflow_id"), s.workflow_id);
    v(required("release_id"), s.release_id);
    v(required("snapshot_sha256"), s.snapshot_sha256);
    v(nullable("previous_sha256"), s.previous_sha256);
    v(required("proposed_sha256"), s.proposed_sha256);
    v(required("new_content"), s.new_content);
    v(expecting(required("added"), kCountExpected), s.added);
    v(expecting(required("updated"), kCountExpected), s.updated);
    v(expecting(required("removed"), kCountExpected), s.removed);
    v(required("approval_digest"), s.approval_digest);
  }
  bool operator==(const DeploymentPlan&) const = default;
};

// What `deploy apply` replaced, kept so that rollback can restore it.
struct DeploymentReceipt {
  std::uint32_t schema_version = 1;
  std::string plan_digest;
  std::string applied_at;
  std::string destination;
  std::optional<std::string> previous_sha256;
  // Optional so that a rollback can tell a destination without earlier content from one whose
  // earlier content was empty.
  std::optional<std::string> previous_content;
  std::string deployed_sha256;
  std::string workflow_id;
  std::string release_id;
  // Absent in receipts written before apply recorded its progress: those were complete.
  std::optional<DeploymentStatus> status;

  static constexpr std::string_view kRecordName = "DeploymentReceipt";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("plan_digest"), s.plan_digest);
    v(required("applied_at"), s.applied_at);
    v(expecting(required("destination"), kPathExpected), s.destination);
    v(nullable("previous_sha256"), s.previous_sha256);
    v(nullable("previous_content"), s.previous_content);
    v(required("deployed_sha256"), s.deployed_sha256);
    v(required("workflow_id"), s.workflow_id);
    v(required("release_id"), s.release_id);
    // Must stay nullable: making it required would refuse the older receipts, which have no
    // status.
    v(nullable("status"), s.status);
  }
  bool operator==(const DeploymentReceipt&) const = default;
};

// Ids should differ between sources, because CollectionState holds one entry per id and two
// sources with the same id would share it.
struct CollectionSource {
  std::string id;
  std::string url;
  CollectionSourceKind kind = CollectionSourceKind::json;
  // Holds only a text, or nothing; this record does not look it up.
  std::optional<std::string> auth_env;

  static constexpr std::string_view kRecordName = "CollectionSource";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("url"), s.url);
    v(required("kind"), s.kind);
    v(nullable("auth_env"), s.auth_env);
  }
  bool operator==(const CollectionSource&) const = default;
};

// The sources are a vector, so they keep the order in which the configuration lists them.
struct CollectionConfig {
  std::uint32_t schema_version = 1;
  std::vector<CollectionSource> sources;

  static constexpr std::string_view kRecordName = "CollectionConfig";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("sources"), s.sources);
  }
  bool operator==(const CollectionConfig&) const = default;
};

// What the last collection wrote for one source.
struct CollectionEntry {
  // Stored with the entry although the source has it too, so a changed url can be noticed under an
  // unchanged id.
  std::string url;
  std::string sha256;
  std::string output;
  std::string last_checked_at;

  static constexpr std::string_view kRecordName = "CollectionEntry";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("url"), s.url);
    v(required("sha256"), s.sha256);
    v(expecting(required("output"), kPathExpected), s.output);
    v(required("last_checked_at"), s.last_checked_at);
  }
  bool operator==(const CollectionEntry&) const = default;
};

// Entries keyed by collection source id.
struct CollectionState {
  std::uint32_t schema_version = 1;
  // A std::map walks its ids in sorted order, so the order in which sources were collected does
  // not show in the entries.
  std::map<std::string, CollectionEntry> entries;

  static constexpr std::string_view kRecordName = "CollectionState";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("entries"), s.entries);
  }
  bool operator==(const CollectionState&) const = default;
};

}  // namespace tallyport::workflow

// Compiled once, in feed_records_json.cpp.
namespace tallyport::model {
// Each line here needs its explicit instantiation in feed_records_json.cpp. A record declared here
// but not instantiated there compiles and then fails to link once its codec is used.
extern template struct JsonCodec<workflow::FeedRemoval>;
extern template struct JsonCodec<workflow::AppliedSnapshot>;
extern template struct JsonCodec<workflow::DeploymentPlan>;
extern template struct JsonCodec<workflow::DeploymentReceipt>;
extern template struct JsonCodec<workflow::CollectionSource>;
extern template struct JsonCodec<workflow::CollectionConfig>;
extern template struct JsonCodec<workflow::CollectionEntry>;
extern template struct JsonCodec<workflow::CollectionState>;
}  // namespace tallyport::model
