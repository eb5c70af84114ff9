#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::model {

// One column of a profile-driven CSV export.
struct ExportColumn {
  std::string field;
  std::string heading;

  static constexpr std::string_view kRecordName = "ExportColumn";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("field"), s.field);
    v(required("heading"), s.heading);
  }
  bool operator==(const ExportColumn&) const = default;
};

// Whether exported values are defanged, and the export columns. A default-constructed
// value is `ExportSettings::default()`.
struct ExportSettings {
  bool defang = true;
  std::vector<ExportColumn> columns = {{"type", "type"},
                                       {"value", "indicator"},
                                       {"decision", "decision"},
                                       {"reason", "reason"},
                                       {"sources", "sources"}};

  static ExportSettings default_settings() { return ExportSettings{}; }

  static constexpr std::string_view kRecordName = "ExportSettings";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("defang"), s.defang);
    v(required("columns"), s.columns);
  }
  bool operator==(const ExportSettings&) const = default;
};

// A named list of entries that candidates are matched against.
struct WarningList {
  std::string name;
  base::json::Value version;  // any JSON value; null when absent
  std::string description;
  ListKind type = ListKind::String;
  std::vector<std::string> list;

  static constexpr std::string_view kRecordName = "WarningList";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("name"), s.name);
    v(defaulted("version"), s.version);
    v(defaulted("description"), s.description);
    v(defaulted("type"), s.type);
    v(defaulted("list"), s.list);
  }
  bool operator==(const WarningList&) const = default;
};

// The nine kinds in declaration order.
std::vector<IndicatorKind> all_indicator_kinds();

// The rule set of an analysis. A default-constructed value is the built-in profile, and
// every member absent from a document takes the built-in value.
struct Profile {
  std::uint32_t schema_version = 1;
  std::string id = "default";
  std::string name = "Standard review";
  // Built out of line: GCC 12 wrongly warns of an uninitialised list when this inlines
  // into records that embed a profile.
  std::vector<IndicatorKind> allowed_types = all_indicator_kinds();
  std::vector<WarningList> warning_lists;
  bool require_reason_for_warnings = true;
  bool require_all_reviewed = true;
  ExportSettings export_settings;

  static Profile default_profile() { return Profile{}; }
  // SHA-256 of the compact form: the `profile_hash` of reviews.
  std::string digest() const;

  static constexpr std::string_view kRecordName = "Profile";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(defaulted("schema_version"), s.schema_version);
    v(defaulted("id"), s.id);
    v(defaulted("name"), s.name);
    v(defaulted("allowed_types"), s.allowed_types);
    v(defaulted("warning_lists"), s.warning_lists);
    v(defaulted("require_reason_for_warnings"), s.require_reason_for_warnings);
    v(defaulted("require_all_reviewed"), s.require_all_reviewed);
    v(defaulted("export"), s.export_settings);
  }
  bool operator==(const Profile&) const = default;
};

void profile_write_compact(const Profile& profile, std::string& out);
void warning_list_write_compact(const WarningList& list, std::string& out);

// Compiled once, in profile_json.cpp.
extern template struct JsonCodec<ExportColumn>;
extern template struct JsonCodec<ExportSettings>;
extern template struct JsonCodec<WarningList>;
extern template struct JsonCodec<Profile>;

}  // namespace tallyport::model
