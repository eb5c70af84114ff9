#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/field_mapping.h"
#include "model/json_record.h"
#include "model/profile.h"

namespace tallyport::workflow {

using model::defaulted;
using model::expecting;
using model::nullable;
using model::optional;
using model::required;

// One input that every run of a workflow receives, under this identifier.
struct WorkflowSource {
  std::string id;
  model::InputFormat format = model::InputFormat::text;
  bool complete_snapshot = false;
  std::optional<model::FieldMapping> mapping;

  static constexpr std::string_view kRecordName = "WorkflowSource";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("format"), s.format);
    v(required("complete_snapshot"), s.complete_snapshot);
    v(optional("mapping"), s.mapping);
  }
  bool operator==(const WorkflowSource&) const = default;
};

// The mapping a new CSV or JSON source of a workflow starts from, in every client.
inline model::FieldMapping new_source_mapping() { return {"indicator", "type", std::nullopt}; }

// The publication policy. A default-constructed value is the default policy, and every
// member a document leaves out takes its value from it.
struct WorkflowPolicy {
  std::string client_id = "default";
  std::uint32_t ttl_days = 30;
  std::uint8_t max_removal_percent = 25;
  bool allow_empty = false;
  bool require_separate_publisher = true;
  bool require_reason_for_kept = true;
  bool block_import_issues = true;

  static constexpr std::string_view kRecordName = "WorkflowPolicy";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(defaulted("client_id"), s.client_id);
    v(defaulted("ttl_days"), s.ttl_days);
    v(defaulted("max_removal_percent"), s.max_removal_percent);
    v(defaulted("allow_empty"), s.allow_empty);
    v(defaulted("require_separate_publisher"), s.require_separate_publisher);
    v(defaulted("require_reason_for_kept"), s.require_reason_for_kept);
    v(defaulted("block_import_issues"), s.block_import_issues);
  }
  bool operator==(const WorkflowPolicy&) const = default;
};

// One workflow: its profile, its sources and its policy.
struct WorkflowConfig {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  model::Profile profile;
  std::vector<WorkflowSource> sources;
  WorkflowPolicy policy;

  static constexpr std::string_view kRecordName = "WorkflowConfig";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("id"), s.id);
    v(required("name"), s.name);
    v(required("profile"), s.profile);
    v(required("sources"), s.sources);
    v(required("policy"), s.policy);
  }
  bool operator==(const WorkflowConfig&) const = default;
};

}  // namespace tallyport::workflow

// Compiled once, in workflow_config_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<workflow::WorkflowSource>;
extern template struct JsonCodec<workflow::WorkflowPolicy>;
extern template struct JsonCodec<workflow::WorkflowConfig>;
}  // namespace tallyport::model
